// The start position of an imported Tomb Raider level given to the actor named "en".
#pragma once

void InstallLegacyLevelHooks();
