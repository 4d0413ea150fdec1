// Script functions over mesh nodes and mesh descriptors, and AddMesh of the node group.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace script {

int AddMesh(lua_State* L);
int GetMeshGmaterial(lua_State* L);
int SetMeshGmaterial(lua_State* L);
int ImportRawMesh(lua_State* L);
int GetMeshDescriptorVertex(lua_State* L);
int GetMeshDescriptorVertexIndex(lua_State* L);
int GetMeshDescriptorGmaterial(lua_State* L);
int GetMeshMeshDescriptor(lua_State* L);
int EnableMeshMirror(lua_State* L);
int DisableMeshMirror(lua_State* L);
int IsMeshMirror(lua_State* L);
int SetMeshMirrorf(lua_State* L);
int GetMeshMirrorf(lua_State* L);
int ManipulateMeshDescriptor(lua_State* L);

}  // namespace script

// Re-centring: the descriptor of that name, or those named name#0, name#1, ... while
// registered. With the operation "center" the centre of their common bounding box is
// subtracted from every vertex position; each is uploaded again and, with save, saved. The
// argument is not used.
void ManipulateMeshDescriptor(const char* name, const char* operation, const char* argument, bool save);

// True when bytes bytes from address lie inside memory a script may hand back to the engine:
// the scratch buffer or the arrays of a registered mesh descriptor.
bool IsScriptMemoryRange(uintptr_t address, size_t bytes);
// Objects IsScriptMemoryRange looked at so far, for tests that count the work: every look, and
// those of the walk over the live mesh descriptors (only mesh descriptors are walked).
extern uint64_t script_memory_probes;
extern uint64_t script_memory_checks;
