// Deep scene trees a script makes: a chain of nodes (each the child of the one before) under an
// actor that the script turns every frame, timed over frames; and a chain added to one room in
// one script line with the automatic room update on, timed over the adding. The input is the
// chain's length.
#include <string>

#include "growth.h"
#include "support/engine.h"

namespace growth {
namespace {

std::string Count(const _counts& m) { return std::to_string(m[0]); }

std::string Chain(const std::string& root, const std::string& length) {
  return "tip = " + root + " for i = 1, " + length + " do tip = AddNode('n' .. i, tip) end";
}

void AddCases() {
  _case frames{"tree/chain-frames",
               {"depth"},
               {32000},
               Count,
               [](const std::string&) {
                 for (int frame = 1; frame <= 10; ++frame) {
                   Lua("RotateTo(tree_actor, 0, 0, " + std::to_string(frame * 7) + ")");
                   tamber_test::Engine().Simulate(1.0f / 60);
                   tamber_test::Engine().Render();
                 }
               },
               true};
  frames.prepare = [](const std::string& input) {
    DataRoot();
    Lua("tree_actor = CreateActor('object', 'tree_actor') " + Chain("tree_actor", input));
  };
  frames.finish = [](const std::string&) {
    Lua("DeleteActor(tree_actor)");
    for (int frame = 0; frame < 3; ++frame) tamber_test::Engine().Simulate(1.0f / 60);
  };
  Register(frames);

  _case adds{"tree/room-AddNode", {"nodes"}, {8000}, Count,
             [](const std::string& input) { Lua(Chain("tree_room", input)); }, true};
  adds.prepare = [](const std::string&) {
    DataRoot();
    Lua("tree_room = CreateRoom('tree_room')");
  };
  adds.finish = [](const std::string&) { Lua("DeleteRoom(tree_room)"); };
  Register(adds);
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
