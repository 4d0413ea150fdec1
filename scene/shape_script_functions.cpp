/*
 * Lua bindings for shape nodes. Each function checks its argument count through ScriptArgs, takes
 * the shape from argument 1, and returns 0 as soon as a check fails. Setters forward to _shape2
 * members; getters push an integer, an id, or the address of scratch_buffer holding copied floats.
 * A pushed address points into a shared buffer, so its contents hold only until the next function
 * writes to that buffer.
 */
#include "scene/shape_script_functions.h"

#include <cmath>
#include <cstring>

#include "core/script_api.h"
#include "scene/shape.h"

namespace {

_shape2* ShapeArgument(const ScriptArgs& a) { return a.As<_shape2>(1, CT_SHAPE_NODE, "CT_SHAPE_NODE"); }

// Two arguments set every entry, three the entry of one damage kind; more do nothing.
template <class SetAll, class SetOne>
int SetPerKind(lua_State* L, const char* function, SetAll set_all, SetOne set_one) {
  ScriptArgs a(L, function);
  // With at least two arguments present, only a count of exactly 2 or 3 goes on to act.
  if (!a.AtLeast(2)) return 0;
  _shape2* shape = ShapeArgument(a);
  if (!shape) return 0;
  if (a.Count() == 2) {
    float value;
    if (a.Float(2, value)) set_all(shape, value);
  } else if (a.Count() == 3) {
    int32_t kind;
    float value;
    // Kind must lie from 0 to 127. For example, (shape, 5, 0.5) sets the entry for kind 5 alone.
    if (a.Index(2, 0, int32_t(kDamageKinds) - 1, kind) && a.Float(3, value)) set_one(shape, uint32_t(kind), value);
  }
  return 0;
}

}  // namespace

namespace script {

int SetShapeType(lua_State* L) {
  ScriptArgs a(L, "SetShapeType");
  if (!a.Exactly(2)) return 0;
  _shape2* shape = ShapeArgument(a);
  const char* type_name;
  if (!shape || !a.Text(2, type_name)) return 0;
  shape->SetType(type_name);
  return 0;
}

int SetShapeSize(lua_State* L) {
  ScriptArgs a(L, "SetShapeSize");
  if (!a.Exactly(4)) return 0;
  _shape2* shape = ShapeArgument(a);
  if (!shape) return 0;
  float size[3];
  for (int i = 0; i < 3; ++i) {
    if (!a.Float(2 + i, size[i])) return 0;
    // A body of such a size collides with nothing; -1 and below keep the component.
    if (!std::isfinite(size[i]) || (size[i] > -1.0f && size[i] < 0.0f)) {
      a.InvalidArgument(2 + i);
      return 0;
    }
  }
  shape->SetSize(size[0], size[1], size[2]);
  return 0;
}

int GetShapeActor(lua_State* L) {
  ScriptArgs a(L, "GetShapeActor");
  if (!a.Exactly(1)) return 0;
  _shape2* shape = ShapeArgument(a);
  if (!shape) return 0;
  // Pushes 0 when the shape's root is missing or is not an actor.
  return PushId(L, shape->root && shape->root->type == CT_ACTOR ? shape->root->id : 0u);
}

int IsShapeTrigger(lua_State* L) {
  ScriptArgs a(L, "IsShapeTrigger");
  if (!a.Exactly(1)) return 0;
  _shape2* shape = ShapeArgument(a);
  if (!shape) return 0;
  // Pushes the stored flag, which is 0 or 1.
  return PushInteger(L, shape->trigger);
}

int SetShapeHitFactor(lua_State* L) {
  return SetPerKind(
      L, "SetShapeHitFactor", [](_shape2* s, float v) { s->SetAllHitFactors(v); },
      [](_shape2* s, uint32_t k, float v) { s->SetHitFactor(k, v); });
}

int SetShapeHitRebound(lua_State* L) {
  return SetPerKind(
      L, "SetShapeHitRebound", [](_shape2* s, float v) { s->SetAllRebounds(v != 0.0f); },
      [](_shape2* s, uint32_t k, float v) { s->SetRebound(k, v != 0.0f); });
}

int GetShapeType(lua_State* L) {
  ScriptArgs a(L, "GetShapeType");
  if (!a.Exactly(1)) return 0;
  _shape2* shape = ShapeArgument(a);
  if (!shape) return 0;
  // Pushes the type number (0 to 4), not its name.
  return PushInteger(L, shape->shape_type);
}

int GetShapeSize(lua_State* L) {
  ScriptArgs a(L, "GetShapeSize");
  if (!a.Exactly(2)) return 0;
  _shape2* shape = ShapeArgument(a);
  int32_t component;
  if (!shape || !a.Index(2, 0, 2, component)) return 0;
  // component was checked to lie from 0 to 2, so only one float of the three is copied.
  std::memcpy(scratch_buffer, &shape->size[component], sizeof(float));
  return PushAddress(L, scratch_buffer);
}

int GetShapeHitFactor(lua_State* L) {
  ScriptArgs a(L, "GetShapeHitFactor");
  if (!a.Exactly(1)) return 0;
  _shape2* shape = ShapeArgument(a);
  if (!shape) return 0;
  // 128 factors take 512 bytes with 4-byte floats; the assert stops the build if they outgrow the
  // buffer.
  static_assert(sizeof shape->hit_factors <= kScratchBufferSize, "the factors fit the scratch buffer");
  std::memcpy(scratch_buffer, shape->hit_factors, sizeof shape->hit_factors);
  return PushAddress(L, scratch_buffer);
}

}  // namespace script
