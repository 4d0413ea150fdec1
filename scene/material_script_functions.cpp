// Script functions that create materials, set and read their parameters and load layer
// images. Every misuse is refused before anything changes.
#include "scene/material_script_functions.h"

#include <cmath>
#include <cstring>

#include "core/script_api.h"
#include "scene/material.h"

namespace {

constexpr const char kMaterialTag[] = "CT_GMATERIAL";
constexpr const char kLayerTag[] = "CT_GMATERIAL_LAYER";

// Callers treat a null result as a refused argument and return no results.
_gmaterial2* MaterialArgument(const ScriptArgs& a, int position) {
  return a.As<_gmaterial2>(position, CT_GMATERIAL, kMaterialTag);
}

_gmaterial2_layer* LayerArgument(const ScriptArgs& a, int position) {
  return a.As<_gmaterial2_layer>(position, CT_GMATERIAL_LAYER, kLayerTag);
}

// NaN and infinities fail as well as fractions: 3.0 passes, 2.5 fails.
bool IsWhole(double d) { return std::isfinite(d) && d == std::floor(d); }

// Arguments 2 (first index) and 3 (count) of the getters; invalid 2 unless the whole range
// lies inside a block of size entries.
bool RangeArguments(const ScriptArgs& a, int size, int& first, int& count) {
  double index, n;
  if (!a.Double(2, index) || !a.Double(3, n)) return false;
  // The checks run on the doubles before any cast, so a huge count cannot overflow an int. index +
  // n may equal size and n may be 0: size 16, index 14, n 2 passes; n 3 gives 17 > 16 and is
  // refused.
  if (!IsWhole(index) || !IsWhole(n) || index < 0 || n < 0 || index + n > size) {
    a.InvalidArgument(2);
    return false;
  }
  first = static_cast<int>(index);
  count = static_cast<int>(n);
  return true;
}

// Every getter copies into the same scratch_buffer and pushes its address, so the values must be
// read before the next getter call overwrites them.
int PushScratchCopy(lua_State* L, const void* values, size_t bytes) {
  std::memcpy(scratch_buffer, values, bytes);
  return PushAddress(L, scratch_buffer);
}

}  // namespace

namespace script {

// An empty name is refused. The new material's id is the single result.
int CreateGmaterial(lua_State* L) {
  ScriptArgs a(L, "CreateGmaterial");
  if (!a.Exactly(1)) return 0;
  const char* name;
  if (!a.Text(1, name)) return 0;
  if (!*name) {
    a.InvalidArgument(1);
    return 0;
  }
  _gmaterial2* material = new _gmaterial2(name);
  material->made_by_script = true;
  return PushId(L, material->id);
}

int GetGmaterialLayer(lua_State* L) {
  ScriptArgs a(L, "GetGmaterialLayer");
  if (!a.AtLeast(2)) return 0;
  _gmaterial2* material = MaterialArgument(a, 1);
  if (!material) return 0;
  double index;
  if (!a.Double(2, index)) return 0;
  // Unlike the other functions, a fractional or out-of-range layer index is not an argument error:
  // it returns id 0.
  if (!IsWhole(index) || index < 0 || index >= kGmaterialLayerCount) return PushId(L, 0);
  return PushId(L, material->layers[static_cast<int>(index)]->id);
}

int LoadGmaterialImage(lua_State* L) {
  ScriptArgs a(L, "LoadGmaterialImage");
  if (!a.Exactly(4)) return 0;
  _gmaterial2* material = MaterialArgument(a, 1);
  if (!material) return 0;
  int32_t layer;
  const char* file;
  const char* options;
  // Index accepts only layers 0 through 7, so the layers[] access below stays inside the array.
  if (!a.Index(2, 0, kGmaterialLayerCount - 1, layer) || !a.Text(3, file) || !a.Text(4, options)) return 0;
  material->layers[layer]->LoadImage(file, options, 0);
  return 0;
}

int SetGmaterialf(lua_State* L) {
  ScriptArgs a(L, "SetGmaterialf");
  if (!a.AtLeast(3)) return 0;
  _gmaterial2* material = MaterialArgument(a, 1);
  if (!material) return 0;
  int32_t index;
  // values counts every argument after the material and the first index. For example, index 62
  // with three values reaches 65 > 64 and is refused.
  const int values = a.Count() - 2;
  if (!a.Index(2, 0, kGmaterialFloatCount - 1, index)) return 0;
  if (index + values > kGmaterialFloatCount) {
    a.InvalidArgument(2);
    return 0;
  }
  // All values are read into this local array before any is stored, so a bad value at any position
  // leaves floats untouched.
  float read[kGmaterialFloatCount];
  for (int i = 0; i < values; ++i)
    if (!a.Float(3 + i, read[i])) return 0;
  for (int i = 0; i < values; ++i) material->floats[index + i] = read[i];
  return 0;
}

int SetGmaterialui(lua_State* L) {
  ScriptArgs a(L, "SetGmaterialui");
  if (!a.AtLeast(3)) return 0;
  _gmaterial2* material = MaterialArgument(a, 1);
  if (!material) return 0;
  int32_t index;
  uint32_t value;
  // Only argument 3 is stored; any further arguments allowed by AtLeast(3) are ignored.
  if (!a.Index(2, 0, kGmaterialUintCount - 1, index) || !a.Unsigned(3, value)) return 0;
  material->uints[index] = value;
  return 0;
}

int LoadGmaterialLayerImage(lua_State* L) {
  ScriptArgs a(L, "LoadGmaterialLayerImage");
  if (!a.Exactly(3)) return 0;
  _gmaterial2_layer* layer = LayerArgument(a, 1);
  if (!layer) return 0;
  const char* file;
  const char* options;
  if (!a.Text(2, file) || !a.Text(3, options)) return 0;
  layer->LoadImage(file, options, 0);
  return 0;
}

int GetGmaterialf(lua_State* L) {
  ScriptArgs a(L, "GetGmaterialf");
  if (!a.Exactly(3)) return 0;
  _gmaterial2* material = MaterialArgument(a, 1);
  int first, count;
  // When the material is null, the short-circuit skips RangeArguments, so no second error is
  // raised for the range.
  if (!material || !RangeArguments(a, kGmaterialFloatCount, first, count)) return 0;
  return PushScratchCopy(L, material->floats + first, sizeof(float) * static_cast<size_t>(count));
}

int GetGmaterialui(lua_State* L) {
  ScriptArgs a(L, "GetGmaterialui");
  if (!a.Exactly(3)) return 0;
  _gmaterial2* material = MaterialArgument(a, 1);
  int first, count;
  if (!material || !RangeArguments(a, kGmaterialUintCount, first, count)) return 0;
  return PushScratchCopy(L, material->uints + first, sizeof(uint32_t) * static_cast<size_t>(count));
}

int GetGmaterialLayerImageFilename(lua_State* L) {
  ScriptArgs a(L, "GetGmaterialLayerImageFilename");
  if (!a.Exactly(1)) return 0;
  _gmaterial2_layer* layer = LayerArgument(a, 1);
  if (!layer) return 0;
  return PushText(L, layer->name.text);
}

}  // namespace script
