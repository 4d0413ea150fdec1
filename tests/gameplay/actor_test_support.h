// A world for actor tests: the engine, one box room over a floor whose top is z = 0, a
// spectator that looks along +x at the room's middle, and helpers to step frames.
#pragma once

#include <gtest/gtest.h>
#include <lua5.2/lua.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "core/script.h"
#include "engine/simulate.h"
#include "engine/user_input.h"
#include "gameplay/actor.h"
#include "scene/camera.h"
#include "scene/render_list.h"
#include "scene/shape.h"
#include "support/engine.h"
#include "world/physics.h"
#include "world/room_graph.h"

namespace actor_test {

inline _mat4 Placement(_vec3 p) { return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, p.x, p.y, p.z, 1}}; }

// A box shape of half size under a root, placed locally at.
inline _shape2* AddBox(_node2* parent, const char* name, _vec3 half, _vec3 at, bool trigger) {
  _shape2* s = AddShapeNode(parent, name, trigger, nullptr, false);
  s->shape_type = SHAPE_BOX;
  s->size[0] = half.x;
  s->size[1] = half.y;
  s->size[2] = half.z;
  s->SetLocalTransform(&at, nullptr);
  return s;
}

class ActorWorld : public ::testing::Test {
protected:
  void SetUp() override {
    engine_ = &tamber_test::Engine();
    Reset();
    room_ = room_graph.CreateRoom("aw_room", 0, 0, 10);
    for (int i = 0; i < 8; ++i) {
      _node2* corner = room_->AddNode(("corner_" + std::to_string(i)).c_str());
      const _vec3 p = {(i & 1) ? 50.0f : -50.0f, (i & 2) ? 50.0f : -50.0f, (i & 4) ? 10.0f : -10.0f};
      corner->SetLocalTransform(&p, nullptr);
    }
    floor_ = AddBox(room_, "floor", {50, 50, 0.5f}, {0, 0, -10.5f}, false);
    room_->UpdateBounds();
    RebuildShapePhysics(floor_);
    // The spectator looks along +x from behind the room's middle.
    SetSpectatorPlacement(Placement({-20, 0, 3}), 0.0f);
  }
  void TearDown() override {
    Reset();
    room_graph.DeleteAllRooms();
  }
  static void Reset() {
    DeleteAllActors();
    ResetGlobalParameters();
    global_parameters.f[20] = 3.0f;
    global_parameters.f[21] = 0.0f;
    global_parameters.f[22] = 1.0f;
    queued_script_calls.Clear();
    user_input = {};
    pending_turn = pending_pitch = 0.0f;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) engine_->Simulate(1.0f / 60.0f);
  }
  // A humanoid standing (after a few frames) on the floor.
  _actor3* Humanoid(const char* name, _vec3 at) {
    _actor3* a = NewActor(ACTOR_HUMANOID, name);
    a->global = Placement(at);
    a->ForceSyncPhysicsBody();
    a->UpdateInfluence();
    a->Activate();
    return a;
  }
  // Writes data://scripts/actors/<name>.lua.
  static void WriteScript(const std::string& name, const std::string& text) {
    const std::filesystem::path dir = std::filesystem::path(tamber_test::DataRoot()) / "scripts" / "actors";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (name + ".lua")) << text;
  }
  // A global of an actor's script as text ("" when missing).
  static std::string ScriptGlobal(_actor3* a, const char* key) {
    if (!a->script || !a->script->lua) return "";
    lua_State* L = a->script->lua;
    lua_getglobal(L, key);
    std::string value;
    if (lua_isstring(L, -1)) value = lua_tolstring(L, -1, nullptr);
    lua_pop(L, 1);
    return value;
  }

  tamberSDK* engine_ = nullptr;
  _room_graph_node* room_ = nullptr;
  _shape2* floor_ = nullptr;
};

}  // namespace actor_test
