// Light and environment probes without capture: tetrahedra and the ambient cube lookup,
// degenerate probe sets, deletion, script misuse, save lines, room assignment, automatic
// placement and the editor and information branches.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <string>
#include <vector>

#include <filesystem>

#include "core/load_budget.h"
#include "core/stream.h"
#include "engine/render.h"
#include "engine/render_probes.h"
#include "scene/image_codecs.h"
#include "scene/text_queue.h"
#include "world/navigation.h"
#include "support/bsp_writer.h"
#include "support/engine.h"
#include "support/harness.h"
#include "world/bsp_level.h"
#include "world/bsp_load.h"
#include "world/probe_test_support.h"

namespace {

using tamber_test::DataRoot;
using tamber_test::LogCapture;
using tamber_test::Lua;

// Turns an object's id into decimal text so a test can splice that object into a Lua line, as in
// "room = <id>" or "DeleteEnvprobe(<id>)".
std::string Id(const _class* c) { return std::to_string(c->id); }

// Creates a light probe at p and gives face f the colour (value + f, 2·value + f, 3·value + f).
// With value 0.25, face 0 is (0.25, 0.5, 0.75) and face 1 is (1.25, 1.5, 1.75), which is what
// SaveLines expects. Probes made with different values differ on every face, so a lookup shows
// which probes it used.
_lightprobe* Probe(_vec3 p, float value) {
  _lightprobe* probe = room_graph.CreateLightprobe();
  room_graph.SetLightprobePosition(probe, p.x, p.y, p.z);
  for (int face = 0; face < 6; ++face)
    room_graph.SetLightprobeColor(probe, face, value + face, 2.0f * value + face, 3.0f * value + face);
  return probe;
}

// ProbeFixture deletes all light and environment probes before and after each test, so every test
// starts from an empty probe set.
class Probes : public probe_test::ProbeFixture {};

// Four probes: moving one leaves the rebuild flag at 0. Once a fifth probe exists, the same kind
// of move sets it to 1.
TEST_F(Probes, RebuildFlagNeedsMoreThanFourProbes) {
  std::vector<_lightprobe*> probes;
  for (int i = 0; i < 4; ++i) probes.push_back(room_graph.CreateLightprobe());
  room_graph.SetLightprobePosition(probes[0], 1, 2, 3);
  EXPECT_EQ(room_graph.lightprobe_rebuild, 0);
  probes.push_back(room_graph.CreateLightprobe());
  room_graph.SetLightprobePosition(probes[0], 1, 2, 4);
  EXPECT_EQ(room_graph.lightprobe_rebuild, 1);
}

// The origin, one point at 4 on each axis, and (4, 4, 4) enclose a volume, so UpdateLightprobes
// has tetrahedra to build. The probes get values 10, 20, 30, 40 and 50.
TEST_F(Probes, AmbientCubeAtProbesOnEdgesAndOutside) {
  const _vec3 places[5] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {4, 4, 4}};
  std::vector<_lightprobe*> probes;
  for (int i = 0; i < 5; ++i) probes.push_back(Probe(places[i], 10.0f * (i + 1)));
  room_graph.UpdateLightprobes();
  ASSERT_GT(room_graph.tetrahedra.count, 0u);
  _vec4 cube[6];
  // At a probe's own position the interpolated cube must equal that probe's colours, whichever
  // tetrahedron the point falls in.
  for (int i = 0; i < 5; ++i) {
    const _lightprobe_tetrahedron* t = room_graph.GetAmbientCube(nullptr, cube, places[i]);
    ASSERT_NE(t, nullptr) << "probe " << i;
    for (int face = 0; face < 6; ++face) {
      EXPECT_NEAR(cube[face].x, probes[i]->colors[face].x, 1e-3f) << i;
      EXPECT_NEAR(cube[face].z, probes[i]->colors[face].z, 1e-3f) << i;
      EXPECT_EQ(cube[face].w, 1.0f);  // alpha stays the default's
    }
  }
  // Halfway along the edge from probe 0 to probe 1: the average of the two.
  const _lightprobe_tetrahedron* t = room_graph.GetAmbientCube(nullptr, cube, {2, 0, 0});
  ASSERT_NE(t, nullptr);
  // Face 2's y is 2·10 + 2 = 22 for probe 0 and 2·20 + 2 = 42 for probe 1, so the midpoint must
  // give 32.
  EXPECT_NEAR(cube[2].y, 0.5f * (probes[0]->colors[2].y + probes[1]->colors[2].y), 1e-3f);
  // Strictly inside, with its tetrahedron as the hint: the hint comes back.
  const _vec3 inside = {1, 1, 1};
  // A first lookup with no hint finds the enclosing tetrahedron; the next line passes that result
  // back in as the hint.
  const _lightprobe_tetrahedron* found = room_graph.GetAmbientCube(nullptr, cube, inside);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(room_graph.GetAmbientCube(found, cube, inside), found);
  // Outside the hull: the default cube and no tetrahedron, whatever the hint.
  EXPECT_EQ(room_graph.GetAmbientCube(found, cube, {-1, -1, -1}), nullptr);
  // Outside the hull, every face is reset to kDefaultAmbientCube even though a hint was given.
  for (int face = 0; face < 6; ++face) {
    EXPECT_EQ(cube[face].x, kDefaultAmbientCube[face].x);
    EXPECT_EQ(cube[face].y, kDefaultAmbientCube[face].y);
  }

  // Deleting a probe drops its tetrahedra at once; the rebuild follows at the next update.
  room_graph.DeleteLightprobe(probes[4]);
  // No tetrahedron left after the deletion may still point at the deleted probe.
  for (const _lightprobe_tetrahedron& tet : room_graph.tetrahedra)
    for (const _lightprobe* p : tet.probes) EXPECT_NE(p, probes[4]);
  EXPECT_EQ(room_graph.lightprobe_rebuild, 1);
  room_graph.UpdateLightprobes();
  // The four remaining probes are not coplanar, so they form exactly one tetrahedron.
  EXPECT_EQ(room_graph.tetrahedra.count, 1u);
}

TEST_F(Probes, OutsideTheProbesALevelsLightGridLights) {
  tamber_test::BspDescription d = tamber_test::SmallLevel();
  // Sets every grid point's first ambient colour to the same value, so the sampled cube differs
  // from the default (checked below).
  for (auto& point : d.light_grid) point.ambient[0] = {40, 80, 120};
  const std::string bytes = tamber_test::WriteIBSP(d);
  _stream stream(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  _ibsp_reader reader(&stream);
  ASSERT_TRUE(reader.ReadHeaderAndLumps());
  _bsp_load_options options;
  // Builds the level without GL resources; only its light grid is needed here.
  options.with_gl = false;
  _bsp_level* level = BuildBSPLevel(reader, "gen/maps/level.bsp", "gen/", options);
  ASSERT_NE(level, nullptr);
  ASSERT_GT(level->light_grid_points.count, 0u);
  // The expected cube comes from sampling the grid directly, starting from the default cube as the
  // lookup does.
  _ambient_cube grid;
  for (int i = 0; i < 6; ++i) grid.faces[i] = kDefaultAmbientCube[i];
  level->SampleLightGrid(grid, {10, 10, 10});

  // With the level attached and no probes, GetAmbientCube returns no tetrahedron and fills the
  // cube from the level's light grid.
  room_graph.bsp_level = level;
  _vec4 cube[6];
  EXPECT_EQ(room_graph.GetAmbientCube(nullptr, cube, {10, 10, 10}), nullptr);
  for (int face = 0; face < 6; ++face) {
    EXPECT_EQ(cube[face].x, grid.faces[face].x);
    EXPECT_EQ(cube[face].z, grid.faces[face].z);
    EXPECT_EQ(cube[face].w, 1.0f);
  }
  EXPECT_NE(cube[0].x, kDefaultAmbientCube[0].x);
  // The level is detached before it is deleted, so the room graph holds no pointer to freed
  // memory.
  room_graph.bsp_level = nullptr;
  // The material pointers are copied out first, because the level's list is gone once the level is
  // deleted.
  std::vector<_gmaterial2*> materials(level->materials.begin(), level->materials.end());
  delete level;
  // A material is deleted only if it is non-null and its name still looks up to that same object.
  for (_gmaterial2* m : materials)
    if (m && FindClassByName(m->name.text) == m) delete m;
}

TEST_F(Probes, DegenerateSetsLeaveNoTetrahedraLoggedOnce) {
  // Each case should yield no tetrahedra. "Tilted plane" has all its points on z = (x + y) / 2, so
  // it is flat without lying on an axis plane.
  struct Case {
    const char* what;
    std::vector<_vec3> points;
  } cases[] = {
      {"three", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
      {"coplanar", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 3, 0}}},
      {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}}},
      {"duplicates", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
      {"nearly flat", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 1e-9f}, {5, 5, 0}}},
      {"tilted plane", {{0, 0, 0}, {1, 1, 1}, {1, 0, 0.5f}, {0, 1, 0.5f}, {2, 2, 2}, {2, 1, 1.5f}}},
  };
  // A valid set is built before every case, so the test checks that a degenerate set clears
  // earlier tetrahedra, not just that none ever existed.
  auto build_good_set = [] {
    room_graph.DeleteLightprobes();
    for (const _vec3& p : std::vector<_vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}}) Probe(p, 1.0f);
    room_graph.UpdateLightprobes();
    EXPECT_GT(room_graph.tetrahedra.count, 0u);
  };
  for (const Case& c : cases) {
    build_good_set();
    room_graph.DeleteLightprobes();
    for (const _vec3& p : c.points) Probe(p, 1.0f);
    // The rebuild is forced because creating and placing a few probes does not always set the
    // flag, as the first test shows.
    room_graph.lightprobe_rebuild = 1;
    // The capture starts after the valid set is built, so only this case's update is counted.
    LogCapture log;
    room_graph.UpdateLightprobes();
    EXPECT_EQ(room_graph.tetrahedra.count, 0u) << c.what;
    EXPECT_EQ(log.Count("no light probe tetrahedra"), 1u) << c.what << ": " << log.All();
    // A second forced rebuild of the same degenerate set must not log the message again.
    room_graph.lightprobe_rebuild = 1;
    room_graph.UpdateLightprobes();
    EXPECT_EQ(log.Count("no light probe tetrahedra"), 1u) << c.what;
    _vec4 cube[6];
    // With no tetrahedra, a lookup even at a probe's own position returns no tetrahedron.
    EXPECT_EQ(room_graph.GetAmbientCube(nullptr, cube, c.points[0]), nullptr);
  }
}

TEST_F(Probes, ScriptMisuseLines) {
  _room_graph_node* room = room_test::Box("misuse_room", {0, 0, 0}, {1, 1, 1});
  // Creates the Lua globals lp, ep and room that the misuse calls below rely on.
  Lua("lp = CreateLightprobe() ep = CreateEnvprobe('misuse_probe') room = " + Id(room));
  struct Case {
    const char* call;
    const char* line;
  } cases[] = {
      {"CreateLightprobe(1)", "'CreateLightprobe' : function does not take 1 arguments,\n"},
      {"SetLightprobePosition(lp, 1, 2)", "'SetLightprobePosition' : function does not take 3 arguments,\n"},
      {"SetLightprobePosition(ep, 1, 2, 3)", "'SetLightprobePosition' : 1 parameter, class conflicts with CT_LIGHTPROBE.\n"},
      {"SetLightprobeColor(lp, 6, 1, 1, 1)", "'SetLightprobeColor' : invalid argument 2.\n"},
      {"SetLightprobeColor(lp, -1, 1, 1, 1)", "'SetLightprobeColor' : invalid argument 2.\n"},
      {"ActivateLightprobe(room)", "'ActivateLightprobe' : 1 parameter, class conflicts with CT_LIGHTPROBE.\n"},
      {"DeleteLightprobe()", "'DeleteLightprobe' : function does not take 0 arguments,\n"},
      {"DeleteLightprobes(1)", "'DeleteLightprobes' : function does not take 1 arguments,\n"},
      {"UpdateLightprobes(1)", "'UpdateLightprobes' : function does not take 1 arguments,\n"},
      {"RecreateLightprobes()", "'RecreateLightprobes' : function does not take 0 arguments,\n"},
      {"CreateEnvprobe()", "'CreateEnvprobe' : function does not take 0 arguments,\n"},
      {"CreateEnvprobe(nil)", "'CreateEnvprobe' : invalid argument 1.\n"},
      {"CreateEnvprobe('')", "'CreateEnvprobe' : invalid argument 1.\n"},
      {"SetEnvprobePosition(lp, 1, 2, 3)", "'SetEnvprobePosition' : 1 parameter, class conflicts with CT_ENVPROBE.\n"},
      {"SetEnvprobeSpecular(ep, 1, 2, 3, 4, 5)", "'SetEnvprobeSpecular' : function does not take 6 arguments,\n"},
      {"ActivateEnvprobe(lp)", "'ActivateEnvprobe' : 1 parameter, class conflicts with CT_ENVPROBE.\n"},
      {"DeleteEnvprobe(lp)", "'DeleteEnvprobe' : 1 parameter, class conflicts with CT_ENVPROBE.\n"},
      {"DeleteEnvprobes(1)", "'DeleteEnvprobes' : function does not take 1 arguments,\n"},
      {"UpdateEnvprobes(1)", "'UpdateEnvprobes' : function does not take 1 arguments,\n"},
      {"LoadEnvprobeImage(lp)", "'LoadEnvprobeImage' : 1 parameter, class conflicts with CT_ENVPROBE.\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // Each rejected call returns nothing to the script and logs its exact complaint line.
    EXPECT_EQ(Lua(std::string("return ") + c.call), "") << c.call;
    EXPECT_TRUE(log.Contains(c.line)) << c.call << ": " << log.All();
  }
  // The light probe's colours are still zero, so the rejected SetLightprobeColor calls with face 6
  // and face -1 wrote nothing.
  const _lightprobe* lp = room_graph.lightprobes.First();
  for (const _vec4& colour : lp->colors) EXPECT_EQ(colour.x, 0.0f);
  // A taken name gives the id of no object.
  EXPECT_EQ(Lua("return CreateEnvprobe('misuse_probe')"), "0 ");
  // The light probe's name is refused too, so environment probes and light probes cannot share a
  // name.
  EXPECT_EQ(Lua("return CreateEnvprobe(GetClassName(lp))"), "0 ");
  // The two refused creations made no object.
  EXPECT_EQ(room_graph.CountEnvprobes(), 1);
}

TEST_F(Probes, SaveLines) {
  // Value 0.25 produces the colour lines expected below: 0.25, 0.5, 0.75 for face 0, rising by 1
  // per face.
  _lightprobe* captured = Probe({1.5f, -2, 3}, 0.25f);
  _lightprobe* queued = Probe({4, 5, 6}, 1.0f);
  // The activated probe is saved as its position plus an ActivateLightprobe line, with no colour
  // lines (see the expected text for queued).
  room_graph.ActivateLightprobe(queued);
  // The embedded quotes must come out backslash-escaped in the saved CreateEnvprobe line.
  _envprobe* env = room_graph.CreateEnvprobe("save \"env\"");
  room_graph.SetEnvprobePosition(env, 7, 8, 9);
  room_graph.SetEnvprobeSpecular(env, {1, 2, 3}, {0, 0, 1});
  tamber_test::TempDir dir;
  // Writes one object's script to a temporary file and reads it back. The inner block closes the
  // output stream before the read.
  auto lines = [&](_class* c) {
    const std::string path = "file://" + dir.Path() + "probe.lua";
    {
      _stream out(path.c_str(), IO_WRITE);
      c->WriteScript(&out);
    }
    return dir.Read("probe.lua");
  };
  // Numbers are written without trailing zeros, e.g. 1.5, -2, 3.
  EXPECT_EQ(lines(captured),
            "--begin lightprobe\nlp = CreateLightprobe()\nSetLightprobePosition( lp, 1.5, -2, 3)\n"
            "SetLightprobeColor( lp, 0, 0.25, 0.5, 0.75)\nSetLightprobeColor( lp, 1, 1.25, 1.5, 1.75)\n"
            "SetLightprobeColor( lp, 2, 2.25, 2.5, 2.75)\nSetLightprobeColor( lp, 3, 3.25, 3.5, 3.75)\n"
            "SetLightprobeColor( lp, 4, 4.25, 4.5, 4.75)\nSetLightprobeColor( lp, 5, 5.25, 5.5, 5.75)\n"
            "--end lightprobe\n");
  EXPECT_EQ(lines(queued),
            "--begin lightprobe\nlp = CreateLightprobe()\nSetLightprobePosition( lp, 4, 5, 6)\n"
            "ActivateLightprobe( lp)\n--end lightprobe\n");
  EXPECT_EQ(lines(env),
            "--begin envprobe\nep = CreateEnvprobe( \"save \\\"env\\\"\")\nSetEnvprobePosition( ep, 7, 8, 9)\n"
            "SetEnvprobeSpecular( ep, 1, 2, 3, 0, 0, 1)\nLoadEnvprobeImage( ep)\n--end envprobe\n");
  // After activation, the environment probe's save ends with an ActivateEnvprobe line.
  room_graph.ActivateEnvprobe(env);
  EXPECT_NE(lines(env).find("ActivateEnvprobe( ep)\n--end envprobe\n"), std::string::npos);
  // An env probe name that would leave the data root writes and reads no file.
  _envprobe* climber = room_graph.CreateEnvprobe("../outside");
  LogCapture log;
  // The name leads out of the data root, so loading is refused and logged rather than attempted.
  EXPECT_FALSE(climber->LoadEnvmaps());
  EXPECT_TRUE(log.Contains("refused")) << log.All();
}

// Rooms a, b and c are connected in a chain; lone has no connection. Both probes stand inside a,
// and the first one created ends up holding all three connected rooms.
TEST_F(Probes, EnvprobesFloodTheRoomsAndLeaveThemWhenDeleted) {
  _room_graph_node* a = room_test::Box("flood_a", {0, 0, 0}, {10, 10, 10});
  _room_graph_node* b = room_test::Box("flood_b", {10, 0, 0}, {20, 10, 10});
  _room_graph_node* c = room_test::Box("flood_c", {20, 0, 0}, {30, 10, 10});
  _room_graph_node* lone = room_test::Box("flood_lone", {50, 0, 0}, {60, 10, 10});
  room_graph.CreateRoomConnection(a, b);
  room_graph.CreateRoomConnection(b, c);
  _envprobe* first = room_graph.CreateEnvprobe("flood_first");
  _envprobe* second = room_graph.CreateEnvprobe("flood_second");
  room_graph.SetEnvprobePosition(first, 5, 5, 5);
  room_graph.SetEnvprobePosition(second, 6, 5, 5);
  room_graph.UpdateEnvprobes();
  // A completed update clears the changed flag.
  EXPECT_EQ(room_graph.envprobe_changed, 0);
  EXPECT_EQ(a->envprobe, first);
  EXPECT_EQ(b->envprobe, first);
  EXPECT_EQ(c->envprobe, first);
  EXPECT_EQ(lone->envprobe, nullptr);

  // The mesh pass reads a room's probe through the renderer's hook.
  room_graph.SetEnvprobeSpecular(first, {3, 4, 5}, {0, 1, 0});
  _root_lighting lighting;
  ASSERT_NE(render_hooks.root_lighting, nullptr);
  // b holds no probe itself, but the hook still reports the specular colour and direction set on
  // first, which reached b through the flood.
  render_hooks.root_lighting(b, lighting);
  EXPECT_EQ(lighting.specular_color.y, 4.0f);
  EXPECT_EQ(lighting.specular_dir.y, 1.0f);
  // lone has no probe, so the hook reports values that come from no probe: specular colour x of 20
  // and direction z of 1.
  render_hooks.root_lighting(lone, lighting);
  EXPECT_EQ(lighting.specular_color.x, 20.0f);
  EXPECT_EQ(lighting.specular_dir.z, 1.0f);

  // Deleting through the script clears the rooms at once and marks the probes changed. The next
  // update floods c from second.
  Lua("DeleteEnvprobe(" + Id(first) + ")");
  EXPECT_EQ(a->envprobe, nullptr);
  EXPECT_EQ(b->envprobe, nullptr);
  EXPECT_EQ(room_graph.envprobe_changed, 1);
  room_graph.UpdateEnvprobes();
  EXPECT_EQ(c->envprobe, second);
}

TEST_F(Probes, PlacementFromRoomsCountsPointsToFourDecimalsOnce) {
  _room_graph_node* room = room_test::Box("place_a", {0, 0, 0}, {4, 4, 4});
  // The box room's hull has eight corners, which gives the eight corner points counted below.
  ASSERT_EQ(room->hull.vertices.count, 8u);
  // With argument 1, probes are placed from the rooms, as the counts show (argument 0 uses the
  // navigation mesh).
  Lua("RecreateLightprobes(1)");
  // Eight corners and six faces moved inwards.
  EXPECT_EQ(room_graph.CountLightprobes(), 14);
  EXPECT_EQ(room_graph.CountActiveLightprobes(), 14);
  // A second room in the same place gives the same points once more: no new probes.
  room_test::Box("place_b", {0.00001f, 0, 0}, {4.00001f, 4, 4});
  Lua("RecreateLightprobes(1)");
  EXPECT_EQ(room_graph.CountLightprobes(), 14);
  // A light adds six points at 0.2 and six at 0.4 from it.
  Lua("AddLight('lamp', SearchClass('place_a'))");
  Lua("RecreateLightprobes(1)");
  // The light adds 6 + 6 = 12 points to the 14, giving 26.
  EXPECT_EQ(room_graph.CountLightprobes(), 26);
  // Corners moved 0.3 towards the room's centre.
  bool corner = false;
  // Moving 0.3 along the corner's diagonal shifts each coordinate by 0.3/√3 ≈ 0.1732, so corner
  // (0, 0, 0) becomes about (0.1732, 0.1732, 0.1732).
  const float inset = 0.3f / std::sqrt(3.0f);
  for (const _lightprobe* p = room_graph.lightprobes.First(); p; p = room_graph.lightprobes.Next(p))
    corner = corner || (std::fabs(p->position.x - inset) < 1e-4f && std::fabs(p->position.y - inset) < 1e-4f &&
                        std::fabs(p->position.z - inset) < 1e-4f);
  EXPECT_TRUE(corner);
}

TEST_F(Probes, EditAxisMovesProbesAlongWorldAxes) {
  Lua("lp = CreateLightprobe() SetLightprobePosition(lp, 1, 2, 3) ep = CreateEnvprobe('axis_env')");
  // Axis 1 moves along y: 2 + 2.5 = 4.5. x stays 1, and the probe is marked queued.
  Lua("SetEditAxis(lp, 1) MoveAlongEditAxis(lp, 2.5)");
  const _lightprobe* lp = room_graph.lightprobes.First();
  EXPECT_EQ(lp->position.y, 4.5f);
  EXPECT_EQ(lp->position.x, 1.0f);
  EXPECT_EQ(lp->queued, 1);
  // Axis 2 moves along z: 0 − 1 = −1. The environment probe is queued and the changed flag is set.
  Lua("SetEditAxis(ep, 2) MoveAlongEditAxis(ep, -1)");
  const _envprobe* ep = room_graph.envprobes.First();
  EXPECT_EQ(ep->position.z, -1.0f);
  EXPECT_EQ(ep->queued, 1);
  EXPECT_EQ(room_graph.envprobe_changed, 1);

  // The queue is emptied first so the two information texts are its only entries.
  ClearTextQueue();
  Lua("ShowClassInformation(lp) ShowClassInformation(ep)");
  ASSERT_EQ(text_queue_count, 2u);
  // The light probe has no colours set, so its first colour line is all zeros.
  EXPECT_NE(std::string(text_queue[0].text.text).find("Type=lightprobe\nName=" + std::string(lp->name.text) +
                                                      "\nActive=1\nPos=1.000, 4.500, 3.000\nColors=0.000, 0.000, "
                                                      "0.000\nColors="),
            std::string::npos)
      << text_queue[0].text.text;
  EXPECT_NE(std::string(text_queue[1].text.text)
                .find("Type=envprobe\nName=axis_env\nActive=1\nPos=0.000, 0.000, -1.000\nSpecular dir=0.000, "
                      "0.000, 0.000\nSpecular color=0.000, 0.000, 0.000\n"),
            std::string::npos)
      << text_queue[1].text.text;
  ClearTextQueue();
  char text[4096];
  // Fills the buffer with the counts; one probe of each kind exists and is active.
  FormatInformationText(text, sizeof text);
  EXPECT_NE(std::string(text).find("<green>Active lightprobes=1\n<white>Lightprobes=1\n<green>Active envprobes=1\n"
                                   "<white>Envprobes=1\n"),
            std::string::npos);
}

}  // namespace

namespace {

TEST_F(Probes, ProbeViewShowsEachProbeAsASphereOfItsColours) {
  _lightprobe* probe = room_graph.CreateLightprobe();
  room_graph.SetLightprobePosition(probe, 0, 0, 0);
  // Each face gets a different colour, so the centre pixel shows which face the view hit.
  const _vec3 colours[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
  for (int face = 0; face < 6; ++face)
    room_graph.SetLightprobeColor(probe, face, colours[face].x, colours[face].y, colours[face].z);
  // Seen from +X and from -Z: the sphere's middle faces the eye.
  struct View {
    _vec3 eye, forward;
    // An eye at +X looking along −X sees face 0; an eye at −Z looking along +Z sees face 5.
    int face;
  } views[] = {{{5, 0, 0}, {-1, 0, 0}, 0}, {{0, 0, -5}, {0, 0, 1}, 5}};
  for (const View& v : views) {
    room_test::Aim(camera, v.eye, v.forward);
    // Draws to the default framebuffer in a 64 × 64 viewport cleared to mid grey. A corner reading
    // of 128 ± 2 then means the background was not drawn over.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 64, 64);
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DrawLightprobeView(camera);
    uint8_t centre[4], corner[4];
    // (32, 32) is the middle of the viewport, where the sphere's point facing the eye lands.
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    EXPECT_NEAR(centre[0], 255 * colours[v.face].x, 8) << v.face;
    EXPECT_NEAR(centre[1], 255 * colours[v.face].y, 8) << v.face;
    EXPECT_NEAR(centre[2], 255 * colours[v.face].z, 8) << v.face;
    EXPECT_NEAR(corner[0], 128, 2);
  }
  // Leaves depth testing disabled for whatever runs next.
  glDisable(GL_DEPTH_TEST);
}

TEST_F(Probes, PlacementFromTheNavigationMeshTakesVerticesCentresAndEdgeMiddles) {
  // One square polygon: four vertices, a centre and four edge middles, each at two heights.
  FreeNavigationMesh();
  // The corners of a 2 × 2 square at z 0; edge i of the polygon starts at vertex i.
  for (const _vec4& v : {_vec4{0, 0, 0, 1}, _vec4{2, 0, 0, 1}, _vec4{2, 2, 0, 1}, _vec4{0, 2, 0, 1}})
    nav_vertices.Append(v);
  _nav_polygon* polygon = new _nav_polygon();
  polygon->edges.Resize(4);
  // Each edge has only its start vertex set; its other fields are null or zero.
  for (uint32_t i = 0; i < 4; ++i) polygon->edges[i] = {i, nullptr, 0.0f, {0, 0, 0, 0}};
  polygon->centre = {1, 1, 0};
  nav_polygons.Append(polygon);
  Lua("RecreateLightprobes(0)");
  // 4 vertices + 1 centre + 4 edge middles = 9 points, each at two heights, so 18 probes.
  EXPECT_EQ(room_graph.CountLightprobes(), 18);
  int high = 0;
  for (const _lightprobe* p = room_graph.lightprobes.First(); p; p = room_graph.lightprobes.Next(p))
    high += std::fabs(p->position.z - 2.2f) < 1e-5f;
  EXPECT_EQ(high, 9);
  // The navigation mesh is global, so it is freed for the tests that follow.
  FreeNavigationMesh();
}

TEST_F(Probes, DeletingEveryProbeLooksAtWhatKeptThemOnce) {
  // Light probes: their tetrahedra go at once, not searched once for each probe.
  for (int i = 0; i < 64; ++i) Probe({float(i % 4), float((i / 4) % 4), float(i / 16) + 0.1f * float(i % 3)}, 1.0f);
  room_graph.BuildLightprobeTetrahedra();
  ASSERT_GT(room_graph.tetrahedra.count, 64u);
  // Deleting every light probe must not scan for references at all.
  probe_reference_scans = 0;
  room_graph.DeleteLightprobes();
  EXPECT_EQ(probe_reference_scans, 0u);
  // Environment probes: the rooms are cleared in one pass.
  constexpr int kRooms = 30;
  for (int i = 0; i < kRooms; ++i) {
    // Thirty side-by-side rooms, each with a probe at its centre.
    room_test::Box(("dp_" + std::to_string(i)).c_str(), {10.0f * float(i), 0, 0}, {10.0f * float(i) + 10, 10, 10});
    room_graph.SetEnvprobePosition(room_graph.CreateEnvprobe(("dp_probe" + std::to_string(i)).c_str()),
                                   10.0f * float(i) + 5, 5, 5);
  }
  room_graph.UpdateEnvprobes();
  probe_reference_scans = 0;
  Lua("DeleteEnvprobes()");
  // Clearing the rooms takes exactly one scan per room.
  EXPECT_EQ(probe_reference_scans, uint64_t(kRooms));
  for (_room_graph_node* r = room_graph.rooms.First(); r; r = room_graph.rooms.Next(r)) EXPECT_EQ(r->envprobe, nullptr);
  EXPECT_EQ(room_graph.CountEnvprobes(), 0);
}

TEST_F(Probes, DeletingAnEnvironmentProbeClearsOnlyTheRoomsItHeld) {
  // A row of rooms, a probe in each but the last two: the last room floods from its neighbour.
  constexpr int kRooms = 40;
  std::vector<_room_graph_node*> rooms;
  std::vector<_envprobe*> probes;
  for (int i = 0; i < kRooms; ++i) {
    rooms.push_back(room_test::Box(("ep_" + std::to_string(i)).c_str(), {10.0f * float(i), 0, 0},
                                   {10.0f * float(i) + 10, 10, 10}));
    if (i) room_graph.CreateRoomConnection(rooms[size_t(i) - 1], rooms.back());
    // The last two rooms get no probe, so room 39 can only be reached through room 38 from room
    // 37's probe.
    if (i >= kRooms - 2) continue;
    probes.push_back(room_graph.CreateEnvprobe(("ep_probe" + std::to_string(i)).c_str()));
    room_graph.SetEnvprobePosition(probes.back(), 10.0f * float(i) + 5, 5, 5);
  }
  room_graph.UpdateEnvprobes();
  // The last probe created stands in room 37 and holds room 39 through the flood.
  _envprobe* flooding = probes.back();
  ASSERT_EQ(rooms[kRooms - 1]->envprobe, flooding);
  probe_reference_scans = 0;
  // Deleting probe 3 takes one scan and clears only room 3; room 4 keeps its own probe.
  room_graph.DeleteEnvprobe(probes[3]);
  EXPECT_EQ(probe_reference_scans, 1u);
  EXPECT_EQ(rooms[3]->envprobe, nullptr);
  EXPECT_EQ(rooms[4]->envprobe, probes[4]);
  // A room that goes leaves its probe; the probe's deletion then clears the rooms left.
  room_graph.DeleteRoom(rooms[kRooms - 2]);
  probe_reference_scans = 0;
  room_graph.DeleteEnvprobe(flooding);
  EXPECT_EQ(probe_reference_scans, 2u);
  EXPECT_EQ(rooms[kRooms - 3]->envprobe, nullptr);
  EXPECT_EQ(rooms[kRooms - 1]->envprobe, nullptr);
}

TEST_F(Probes, TheFloodEntersEachRoomOnce) {
  // A chain of diamonds: every hub is reached from two rooms, which then both spread on.
  _room_graph_node* hub = room_test::Box("fd_hub0", {0, 0, 0}, {10, 10, 10});
  _room_graph_node* last = hub;
  int rooms = 1;
  // Each of the 16 steps adds a left room, a right room and the next hub: 1 + 3·16 = 49 rooms.
  for (int k = 1; k <= 16; ++k) {
    _room_graph_node* left = room_graph.CreateRoom(("fd_l" + std::to_string(k)).c_str(), 20.0f * k, 0, 0);
    _room_graph_node* right = room_graph.CreateRoom(("fd_r" + std::to_string(k)).c_str(), 20.0f * k, 10, 0);
    _room_graph_node* next = room_graph.CreateRoom(("fd_hub" + std::to_string(k)).c_str(), 20.0f * k + 10, 5, 0);
    for (_room_graph_node* side : {left, right}) {
      room_graph.CreateRoomConnection(last, side);
      room_graph.CreateRoomConnection(side, next);
    }
    last = next;
    rooms += 3;
  }
  _envprobe* probe = room_graph.CreateEnvprobe("fd_probe");
  room_graph.SetEnvprobePosition(probe, 5, 5, 5);
  envprobe_flood_entries = 0;
  room_graph.UpdateEnvprobes();
  // Every room is entered exactly once, even though each hub can be reached from both its left and
  // right room.
  EXPECT_EQ(envprobe_flood_entries, uint64_t(rooms));
  EXPECT_EQ(last->envprobe, probe);
}

TEST_F(Probes, EachEnvprobeFindsItsRoomWithoutTestingEveryRoom) {
  constexpr int kRooms = 120;
  std::vector<_envprobe*> probes;
  for (int i = 0; i < kRooms; ++i) {
    room_test::Box(("ef_" + std::to_string(i)).c_str(), {10.0f * float(i), 0, 0}, {10.0f * float(i) + 10, 10, 10});
    probes.push_back(room_graph.CreateEnvprobe(("ef_probe" + std::to_string(i)).c_str()));
    room_graph.SetEnvprobePosition(probes.back(), 10.0f * float(i) + 5, 5, 5);
  }
  // One room overlapping two others: both are found, the later one takes the probe.
  _room_graph_node* over = room_test::Box("ef_over", {42, 2, 2}, {58, 8, 8});
  envprobe_room_tests = 0;
  testing::internal::CaptureStdout();
  room_graph.UpdateEnvprobes();
  const std::string printed = testing::internal::GetCapturedStdout();
  // At most 4 room tests per probe on average (480 in all), where testing every room for every
  // probe would take 120 · 121.
  EXPECT_LE(envprobe_room_tests, uint64_t(4 * kRooms));
  EXPECT_EQ(static_cast<_room_graph_node*>(FindClassByName("ef_3"))->envprobe, probes[3]);
  EXPECT_EQ(over->envprobe, probes[4]);
  EXPECT_EQ(static_cast<_room_graph_node*>(FindClassByName("ef_5"))->envprobe, nullptr);
  // The overlap warning is printed once for each probe that lands in ef_over as well as another
  // room, so twice.
  EXPECT_EQ(printed, "!warning: overlapping rooms: ef_over\n!warning: overlapping rooms: ef_over\n");
}

TEST_F(Probes, EnvironmentFilesAreReadUnderALoadBudget) {
  std::filesystem::create_directories(DataRoot() + "envmaps");
  // Each cube face is a 4 × 4 RGB image of 0.5, written as eb_probe_0.hdr to eb_probe_5.hdr.
  const std::vector<float> floats(4 * 4 * 3, 0.5f);
  for (int face = 0; face < 6; ++face) {
    _stream out(("data://envmaps/eb_probe_" + std::to_string(face) + ".hdr").c_str(), IO_WRITE);
    ASSERT_TRUE(WriteRGBE(4, 4, 3, floats.data(), &out));
  }
  _envprobe* probe = room_graph.CreateEnvprobe("eb_probe");
  const _load_allowance kept = LoadBudgetRule(_load_cost::picture_bytes);
  // Sets a limit of one decoded picture byte. The saved rule is restored right after the load, so
  // the second load and later tests use the normal limit.
  SetLoadBudgetRule(_load_cost::picture_bytes, {1, 0, 1});
  LogCapture log;
  const bool loaded = probe->LoadEnvmaps();
  SetLoadBudgetRule(_load_cost::picture_bytes, kept);
  // Over the limit, the load fails, creates no cube texture and logs a warning that names the
  // limit.
  EXPECT_FALSE(loaded);
  EXPECT_EQ(probe->cube_texture, 0u);
  EXPECT_TRUE(log.Contains("!warning: data://envmaps/eb_probe makes more than 1 bytes of decoded pictures")) << log.All();
  // With the limit restored, the same files load and a cube texture exists.
  EXPECT_TRUE(probe->LoadEnvmaps());
  EXPECT_NE(probe->cube_texture, 0u);
}

}  // namespace
