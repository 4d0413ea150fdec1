// The importers the model import dispatch tries, by extension.
#pragma once

// Hands the importer table to the dispatch.
void InstallMeshImporters();
