// The registration table of the script functions.
#pragma once

// Hands the table to the script layer; every Lua state made afterwards receives it.
void InstallScriptFunctionTable();
