/*
 * Holds the engine's single parameter table and the script functions that write it. The table
 * starts from a built-in set of defaults, and ResetGlobalParameters copies those same defaults
 * back. The two setters check an index and a run of numbers, then write the run into consecutive
 * slots of the float or unsigned block. The toggle flips one unsigned slot between zero and one.
 */
#include "core/global_parameters.h"

#include <lua5.2/lua.h>

#include <cstring>

#include "core/script_api.h"
#include "core/script_functions.h"

namespace {

_global_parameters DefaultGlobalParameters() {
  _global_parameters p;
  // Every slot not set below stays zero, in both the float and the unsigned block.
  std::memset(&p, 0, sizeof p);
  for (int i = 0; i < 4; ++i) p.f[i] = 1.0f;      // clear colour
  for (int i = 4; i < 8; ++i) p.f[i] = 0.5f;
  p.f[8] = -200.0f;                               // ground plane height
  for (int i = 12; i < 15; ++i) p.f[i] = 1.0f;
  p.f[20] = 2.0f;                                 // camera distance behind, side, above
  p.f[21] = 0.5f;
  p.f[24] = 90.0f;                                // field of view
  p.f[25] = 0.1f;                                 // near, far
  p.f[26] = 1000.0f;
  p.f[28] = 0.5f;                                 // exposure
  p.f[29] = 12.0f;
  p.f[32] = 4.0f;                                 // edit grid
  p.f[33] = 0.5f;
  p.f[34] = 8.0f;
  p.f[40] = 6.0f;                                 // stereo focal distance, eye separation
  p.f[41] = 0.08f;
  for (int i = 512; i < 515; ++i) p.f[i] = 1.0f;  // spectator speed
  p.u[8] = 1;
  return p;
}

// Index and values must all fit the block and be numbers before anything is written.
bool CheckSetter(ScriptArgs& a, int block_size, int32_t& index) {
  if (!a.AtLeast(2)) return false;
  if (!a.Index(1, 0, block_size - 1, index)) return false;
  for (int position = 2; position <= a.Count(); ++position) {
    if (!lua_isnumber(a.L(), position) || index + (position - 2) >= block_size) {
      a.InvalidArgument(position);
      return false;
    }
  }
  return true;
}

}  // namespace

// Filled during static initialisation, so the defaults are in place before any script runs.
_global_parameters global_parameters = DefaultGlobalParameters();

void ResetGlobalParameters() { global_parameters = DefaultGlobalParameters(); }

namespace script {

int SetGlobalParameterf(lua_State* L) {
  ScriptArgs a(L, "SetGlobalParameterf");
  int32_t index;
  if (!CheckSetter(a, kGlobalFloatCount, index)) return 0;
  for (int position = 2; position <= a.Count(); ++position)
    global_parameters.f[index + position - 2] = static_cast<float>(lua_tonumberx(L, position, nullptr));
  return 0;
}

int SetGlobalParameterui(lua_State* L) {
  ScriptArgs a(L, "SetGlobalParameterui");
  int32_t index;
  if (!CheckSetter(a, kGlobalUnsignedCount, index)) return 0;
  for (int position = 2; position <= a.Count(); ++position)
    global_parameters.u[index + position - 2] = lua_tounsignedx(L, position, nullptr);
  return 0;
}

int ToggleGlobalParameterui(lua_State* L) {
  ScriptArgs a(L, "ToggleGlobalParameterui");
  if (!a.Exactly(1)) return 0;
  int32_t index;
  if (!a.Index(1, 0, kGlobalUnsignedCount - 1, index)) return 0;
  // Any nonzero value, not only 1, becomes 0; only 0 becomes 1.
  global_parameters.u[index] = global_parameters.u[index] == 0 ? 1u : 0u;
  return 0;
}

}  // namespace script
