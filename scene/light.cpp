/*
 * Light nodes in a scene tree. Building a light sets or copies its float and uint blocks, then
 * joins it to its root's light list and, for actor roots, to an influence made through the hooks.
 * Destruction undoes this in reverse. Clone and AddLightNode refuse a name already in use. Script
 * functions read and write runs of the two blocks once their index and count have been checked
 * against the block size.
 */
#include "scene/light.h"

#include <cstring>

#include "core/script_api.h"
#include "core/stream.h"
#include "scene/render_list.h"

// Any hook may be null; each call site checks it first.
_light_influence_hooks light_influence_hooks;

namespace {

// A name counts as taken when FindClassByString finds a valid object under it.
bool NameTaken(const _string& name) { return !IsInvalid(FindClassByString(name)); }

}  // namespace

_light2::_light2(const char* light_name, _node2* parent_node, _root_node2* root_node)
    : _node2(CT_LIGHT_NODE, light_name, parent_node, root_node) {
  // The blocks are filled before Join hands the light to the create hook.
  SetDefaults();
  Join();
}

_light2::_light2(const _light2& source, const char* light_name, _root_node2* root_node, _node2* parent_node)
    : _node2(source, light_name, root_node, parent_node) {
  // A copy keeps what the light is and where it sits.
  std::memcpy(floats, source.floats, sizeof floats);
  std::memcpy(uints, source.uints, sizeof uints);
  Join();
}

_light2::~_light2() {
  // The light leaves the render lists and its influence before it leaves the root's list.
  ForgetInRenderLists(this);
  if (influence && light_influence_hooks.destroy) light_influence_hooks.destroy(influence);  // unlinks it
  influence = nullptr;
  if (root) root->light_list.Remove(this);
  shadow_casters.Free();
}

void _light2::SetDefaults() {
  std::memset(floats, 0, sizeof floats);
  std::memset(uints, 0, sizeof uints);
  floats[0] = floats[1] = floats[2] = 1.0f;  // colour
  floats[4] = 1.0f;                          // radius
  floats[5] = floats[6] = 1.0f;
  floats[8] = 90.0f;  // field of view
  uints[0] = 1;       // type
  uints[1] = 1;       // lighting
}

void _light2::Join() {
  // Every rooted light joins the list. Only lights under a CT_ACTOR root with a create hook get an
  // influence.
  if (root && root->type == CT_ACTOR && light_influence_hooks.create) influence = light_influence_hooks.create(this);
  if (root) root->light_list.Append(this);
}

_node2* _light2::Clone(_root_node2* new_root, _node2* new_parent) {
  _string copy_name;
  MakeChildName(copy_name, new_root ? new_root->name.text : "", name.text);
  // A taken name gives null and creates nothing.
  if (NameTaken(copy_name)) return nullptr;
  _light2* copy = new _light2(*this, copy_name.text, new_root, new_parent);
  copy->FinishClone(this);
  return copy;
}

void _light2::WriteCreationLines(_stream* out, const char* indent, const char* variable, const char* own_name,
                                 const char* parent_variable) const {
  // Only floats 0 to 3 are written out.
  StreamPrintf(out, "%s%s = AddLight( \"%s\", %s)\n", indent, variable, own_name, parent_variable);
  StreamPrintf(out, "%sSetLightf( %s, 0, %g, %g, %g, %g)\n", indent, variable, floats[0], floats[1], floats[2],
               floats[3]);
}

void _light2::UpdateInfluence(const _vec3& centre) {
  if (!influence || !light_influence_hooks.update) return;
  // floats[4] is passed as the range; SetDefaults marks it as the radius.
  light_influence_hooks.update(influence, centre, floats[4]);
}

_light2* AddLightNode(_node2* parent, const char* light_name) {
  if (!parent) return nullptr;
  _string full;
  // The full name is built from the root's name, or "" when there is no root.
  MakeChildName(full, parent->root ? parent->root->name.text : "", light_name ? light_name : "");
  if (NameTaken(full)) return nullptr;
  return new _light2(full.text, parent, parent->root);
}

void UpdateLightInfluences(_root_node2* root) {
  if (!root) return;
  // Elements 12 to 14 of the root's global matrix are its translation.
  const _vec3 centre = {root->global.m[12], root->global.m[13], root->global.m[14]};
  for (_node2* n = root->light_list.First(); n; n = root->light_list.Next(n))
    if (_light2* light = AsLight(n)) light->UpdateInfluence(centre);
}

namespace {

_light2* LightArgument(const ScriptArgs& a) { return a.As<_light2>(1, CT_LIGHT_NODE, "CT_LIGHT_NODE"); }

// Index and count of a block read or write: both numbers, index >= 0, count >= 0 and the run
// inside the block; anything else is argument 2 (a count that is no number is argument 3).
bool BlockRange(const ScriptArgs& a, double count, uint32_t size, uint32_t& index) {
  double first;
  if (!a.Double(2, first)) return false;
  // The negated tests also refuse NaN. With size 6, a start of 2.5 and a count of 3 pass (5.5 <=
  // 6), but a start of 3.5 fails (6.5 > 6).
  if (!(first >= 0.0) || !(count >= 0.0) || !(first + count <= static_cast<double>(size))) {
    a.InvalidArgument(2);
    return false;
  }
  index = static_cast<uint32_t>(first);
  // A fractional start is cut down; the run must still fit.
  if (index + static_cast<uint32_t>(count) > size) {
    a.InvalidArgument(2);
    return false;
  }
  return true;
}

// GetLightf and GetLightui: (light, index, count) copies that run of the block into the
// scratch buffer and returns its address.
template <typename T, uint32_t N>
int PushLightBlock(lua_State* L, const char* function, T (_light2::*block)[N]) {
  ScriptArgs a(L, function);
  if (!a.Exactly(3)) return 0;
  _light2* light = LightArgument(a);
  if (!light) return 0;
  double count;
  if (!a.Double(3, count)) return 0;
  uint32_t index;
  if (!BlockRange(a, count, N, index)) return 0;
  // A fractional count is cut down, so a count of 2.9 copies 2 elements.
  std::memcpy(scratch_buffer, &(light->*block)[index], sizeof(T) * static_cast<size_t>(count));
  return PushAddress(L, scratch_buffer);
}

}  // namespace

namespace script {

int AddLight(lua_State* L) {
  ScriptArgs a(L, "AddLight");
  if (!a.Exactly(2)) return 0;
  const char* light_name;
  if (!a.Text(1, light_name)) return 0;
  _node2* parent = AsNode(a.Node(2));
  if (!parent) return 0;
  _string kept(light_name);  // the Lua string may go once the tree changes
  _light2* light = AddLightNode(parent, kept.text);
  // The refresh is queued even when no light was made; the returned id is then 0.
  RefreshNodeOwnerLater(parent->root);
  return PushId(L, light ? light->id : 0u);
}

int SetLightf(lua_State* L) {
  ScriptArgs a(L, "SetLightf");
  if (!a.AtLeast(3)) return 0;
  _light2* light = LightArgument(a);
  if (!light) return 0;
  // Every argument after the light and index is a value. For example, SetLightf(l, 4, a, b) writes
  // floats 4 and 5.
  const int values = a.Count() - 2;
  uint32_t index;
  // BlockRange caps values at the block size, so read cannot overflow.
  if (!BlockRange(a, values, kLightFloatCount, index)) return 0;
  float read[kLightFloatCount];
  // All values are read before any is stored, so a bad argument leaves the light unchanged.
  for (int i = 0; i < values; ++i)
    if (!a.Float(3 + i, read[i])) return 0;
  std::memcpy(&light->floats[index], read, sizeof(float) * static_cast<size_t>(values));
  return 0;
}

int SetLightui(lua_State* L) {
  ScriptArgs a(L, "SetLightui");
  if (!a.AtLeast(3)) return 0;
  _light2* light = LightArgument(a);
  if (!light) return 0;
  uint32_t index;
  // Only one value is written; arguments after the third are ignored.
  if (!BlockRange(a, 1, kLightUintCount, index)) return 0;
  uint32_t value;
  if (!a.Unsigned(3, value)) return 0;
  light->uints[index] = value;
  return 0;
}

int GetLightf(lua_State* L) { return PushLightBlock(L, "GetLightf", &_light2::floats); }

int GetLightui(lua_State* L) { return PushLightBlock(L, "GetLightui", &_light2::uints); }

}  // namespace script
