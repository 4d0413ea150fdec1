// Lights: scene-tree nodes that carry a block of light parameters for the passes and the
// lightmap baker. A light under an actor follows it through the rooms by an _influence.
#pragma once

#include <cstdint>

#include "scene/node.h"

struct _influence;
struct lua_State;

constexpr uint32_t kLightFloatCount = 128;
constexpr uint32_t kLightUintCount = 32;

class _light2 : public _node2 {
public:
  float floats[kLightFloatCount];
  uint32_t uints[kLightUintCount];
  _influence* influence = nullptr;  // owned; only for lights of actors
  _array<_class*> shadow_casters;

  // Default parameters; an influence when the root is an actor; joins the root's light list.
  _light2(const char* name, _node2* parent, _root_node2* root);
  // The copy of Clone: parameters and local matrix of the source.
  _light2(const _light2& source, const char* name, _root_node2* root, _node2* parent);
  ~_light2() override;

  _node2* Clone(_root_node2* new_root, _node2* new_parent) override;
  void WriteCreationLines(_stream* out, const char* indent, const char* variable, const char* own_name,
                          const char* parent_variable) const override;

  // Sphere at centre with radius float 4, re-linked into the rooms it touches (lights of actors).
  void UpdateInfluence(const _vec3& centre);

private:
  void SetDefaults();
  void Join();
};

// _root_node2::AddLight: a light named MakeChildName(root name, name) under parent; null
// (nothing created) when the name is taken.
_light2* AddLightNode(_node2* parent, const char* name);

// The lights' part of an actor root's synchronisation: every light with an influence is
// placed at the root's placement translation and re-linked.
void UpdateLightInfluences(_root_node2* root);

// What a light needs of the rooms; the world module fills it at engine start-up. Without it
// lights of actors carry no influence.
struct _light_influence_hooks {
  // A new light-kind influence owned by the light.
  _influence* (*create)(_light2* light) = nullptr;
  // Unlinks the influence from its rooms and frees it.
  void (*destroy)(_influence* influence) = nullptr;
  // Places the sphere and re-links it into the rooms it touches.
  void (*update)(_influence* influence, const _vec3& centre, float radius) = nullptr;
};
extern _light_influence_hooks light_influence_hooks;

inline _light2* AsLight(_class* object) {
  return object && object->type == CT_LIGHT_NODE ? dynamic_cast<_light2*>(object) : nullptr;
}

namespace script {

int AddLight(lua_State* L);
int SetLightf(lua_State* L);
int SetLightui(lua_State* L);
int GetLightf(lua_State* L);
int GetLightui(lua_State* L);

}  // namespace script
