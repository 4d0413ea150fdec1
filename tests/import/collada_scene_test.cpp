// Scene converter on a hand-written scene: rooms (top-level and nested), portals with and
// without an underscore, an actor with light, mesh, skinned and emitter parts, an envmap,
// lights, an emitter, instanced geometry and animated channels, checked line by line; then
// instancing limits and unsafe ids.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "core/engine_globals.h"
#include "core/stream.h"
#include "import/collada_reader.h"
#include "import/scene_converter.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::TempDir;

// Builds a COLLADA source: an array named id-a holding count * stride values, and an accessor that
// reads count entries of stride values each, with one param of param_type. For example,
// Source("joints", "Name_array", "Bone1", 1, 1, "name") gives an array count of 1 and an accessor
// count of 1.
std::string Source(const std::string& id, const std::string& array, const std::string& values, int count,
                   int stride, const std::string& param_type) {
  // The array's count attribute is the total number of values, and the accessor's count is the
  // number of entries. Two 4x4 matrix keys therefore give an array count of 32 and an accessor
  // count of 2.
  return "<source id=\"" + id + "\"><" + array + " id=\"" + id + "-a\" count=\"" +
         std::to_string(count * stride) + "\">" + values + "</" + array +
         "><technique_common><accessor source=\"#" + id + "-a\" count=\"" + std::to_string(count) +
         "\" stride=\"" + std::to_string(stride) + "\"><param name=\"P\" type=\"" + param_type +
         "\"/></accessor></technique_common></source>";
}

// Gives the 16 values of a translation matrix in row order, with the offset in the fourth column
// of the first three rows. %g prints 10 as "10" and 0.5 as "0.5", so the result can go straight
// into documents.
std::string Translation(float x, float y, float z) {
  char text[256];
  // With %g each value is short, so 16 of them fit well inside the 256-byte buffer.
  std::snprintf(text, sizeof text, "1 0 0 %g 0 1 0 %g 0 0 1 %g 0 0 0 1", x, y, z);
  return text;
}

// This matrix has no sid, so it is a node's plain transform; animation channels address only the
// sid-named matrices such as Door's "transform".
std::string MatrixElement(float x, float y, float z) { return "<matrix>" + Translation(x, y, z) + "</matrix>"; }

// The 16 printed values of a translation matrix, each after a blank.
std::string Printed(float x, float y, float z) {
  // The same translation laid out column by column, so the offset sits in elements 12 to 14. For
  // example, Printed(10, 0, 0) ends with " 10.000000 0.000000 0.000000 1.000000".
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
  std::string out;
  char v[32];
  for (float f : m) {
    // %f always writes six decimals, which is what the expected lines compare against character by
    // character.
    std::snprintf(v, sizeof v, " %f", f);
    out += v;
  }
  return out;
}

// Emits three sources for the sampler: id-in holds count key times with stride 1, id-out holds
// count outputs of the given stride and type, and id-interp holds one interpolation name per key.
// It then emits the sampler that joins them through its INPUT, OUTPUT and INTERPOLATION inputs.
std::string Sampler(const std::string& id, const std::string& times, const std::string& outputs, int count,
                    int stride, const std::string& type, const std::string& interpolations) {
  return Source(id + "-in", "float_array", times, count, 1, "float") +
         Source(id + "-out", "float_array", outputs, count, stride, type) +
         Source(id + "-interp", "Name_array", interpolations, count, 1, "name") + "<sampler id=\"" + id +
         "\"><input semantic=\"INPUT\" source=\"#" + id + "-in\"/><input semantic=\"OUTPUT\" source=\"#" + id +
         "-out\"/><input semantic=\"INTERPOLATION\" source=\"#" + id + "-interp\"/></sampler>";
}

// Binds symbol m to material Mat. Nodes that carry this binding show "Mat" in the rooms and actors
// lines; nodes without it show "_".
const std::string kBindMaterial =
    "<bind_material><technique_common><instance_material symbol=\"m\" target=\"#Mat\"/></technique_common>"
    "</bind_material>";

// Holds three lights: a point light with _glow, a spot light whose intensity sits outside
// technique_common, and one light with no type. It also holds a skin of Body with the single joint
// Bone1 bound at translation (1, 2, 3), plus three animations. The door keys are BEZIER matrices,
// the fire rate goes from 5 to 7, and the lamp samples drive both Lamp and a node named Nowhere
// that does not exist.
std::string Scene() {
  return "<COLLADA>"
         "<library_lights>"
         "<light id=\"Lamp\"><technique_common><point><color>1 0.5 0.25</color><intensity>3</intensity></point>"
         "</technique_common><_glow>1</_glow></light>"
         "<light id=\"Spot\"><technique_common><spot><color>0.2 0.4 0.6</color><falloff_angle>45</falloff_angle>"
         "</spot></technique_common><intensity>2.5</intensity></light>"
         "<light id=\"Typeless\"/>"
         "</library_lights>"
         "<library_materials><material id=\"Mat\"/></library_materials>"
         "<library_geometries><geometry id=\"Box\" name=\"BoxName\"/><geometry id=\"Body\" name=\"BodyMesh\"/>"
         "</library_geometries>"
         "<library_controllers><controller id=\"Skin\"><skin source=\"#Body\">" +
         Source("joints", "Name_array", "Bone1", 1, 1, "name") +
         Source("binds", "float_array", Translation(1, 2, 3), 1, 16, "float4x4") +
         "<joints><input semantic=\"JOINT\" source=\"#joints\"/><input semantic=\"INV_BIND_MATRIX\" "
         "source=\"#binds\"/></joints></skin></controller></library_controllers>"
         "<library_animations>"
         "<animation id=\"door\">" +
         Sampler("door-s", "0 1", Translation(0, 1, 0) + " " + Translation(0, 2, 0), 2, 16, "float4x4",
                 "BEZIER BEZIER") +
         "<channel source=\"#door-s\" target=\"Door/transform\"/></animation>"
         "<animation id=\"fire\">" +
         Sampler("fire-s", "0 2", "5 7", 2, 1, "float", "CUBIC LINEAR") +
         "<channel source=\"#fire-s\" target=\"FireEmitter/_rate\"/></animation>"
         "<animation id=\"lamp\">" +
         Sampler("lamp-s", "0 1", "3 4", 2, 1, "float", "LINEAR LINEAR") +
         "<channel source=\"#lamp-s\" target=\"Lamp/intensity\"/>"
         "<channel source=\"#lamp-s\" target=\"Nowhere/intensity\"/></animation>"
         "</library_animations>"
         "<library_visual_scenes><visual_scene id=\"Scene\">"
         "<node id=\"xRoom1\">" +
         MatrixElement(10, 0, 0) + "<instance_geometry url=\"#Box\">" + kBindMaterial + "</instance_geometry>" +
         "<node id=\"Door\" sid=\"transform\">" + MatrixElement(0, 5, 0) +
         "<matrix sid=\"transform\">" + Translation(0, 5, 0) + "</matrix>"
         "<instance_geometry url=\"#Box\"/>"
         "<node id=\"xRoomNested\"><instance_geometry url=\"#Box\"/></node></node>"
         "<node id=\"xEnvmap1\">" +
         MatrixElement(0, 0, 5) + "</node></node>" + "<node id=\"xPortal1\">" + MatrixElement(0, 0, 1) +
         "<node id=\"P1\">" + MatrixElement(1, 0, 0) + "</node><node id=\"P2\"/></node>" +
         "<node id=\"xPortal_2\"><node id=\"P3\"/></node>"
         "<node id=\"xActorHero\">"
         "<node id=\"HeroBody\"><instance_controller url=\"#Skin\">" +
         kBindMaterial + "</instance_controller></node>" + "<node id=\"Bone1\" sid=\"Bone1\">" +
         MatrixElement(0, 0, 2) + "<node id=\"HeroLamp\"><instance_light url=\"#Lamp\"/></node></node>" +
         "<node id=\"HeroMesh\"><instance_geometry url=\"#Box\"/></node>"
         "<node id=\"FireEmitter\"><_rate>12</_rate><_max_angle>30</_max_angle></node>"
         "</node>"
         "<node id=\"SpotNode\"><instance_light url=\"#Spot\"/><_shadow>1</_shadow></node>"
         "<node id=\"TypelessNode\"><instance_light url=\"#Typeless\"/></node>"
         "</visual_scene></library_visual_scenes></COLLADA>";
}

// A document read and converted into out's "export_bin/"; the reader keeps its scene tree.
struct Conversion {
  // stream must be declared before reader, because reader is built from stream's address and
  // members are initialized in declaration order.
  _stream stream;
  _collada2::_reader reader{&stream};
  // Declared after reader, because its initializer calls reader.Parse().
  bool parsed;
  Conversion(const std::string& text, const TempDir& out)
      : stream(static_cast<const void*>(text.data()), uint32_t(text.size())), parsed(reader.Parse()) {
    // Writing happens only after a successful parse. Output lands under out.Path() followed by
    // "export_bin/", the same prefix the checks read back.
    if (parsed) reader.WriteScene("export_bin/", out.Path().c_str());
  }
};

// Converts the full Scene() document once, then compares each written text file exactly, checks
// the tracks that exist, counts the folded log lines and replays one track.
TEST(ColladaScene, WritesEveryFile) {
  // Sets the global frame counter to a known value before converting, so every run of this test
  // starts from the same frame.
  frame_clock.frame = 0;
  const std::string text = Scene();
  TempDir out;
  LogCapture log;
  Conversion conversion(text, out);
  ASSERT_TRUE(conversion.parsed);

  // This is Printed(1, 2, 3) written out: Bone1's inverse bind matrix, given row-major by
  // Translation(1, 2, 3) in the skin and printed column-major.
  const std::string bind = " 1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 "
                           "0.000000 1.000000 0.000000 1.000000 2.000000 3.000000 1.000000";
  // Each line holds the node, its room, its geometry, its material or "_", and then its world
  // matrix. Door's own matrix (0, 5, 0) would put it at (10, 5, 0); instead its track at time 0,
  // (0, 1, 0), is added to xRoom1's (10, 0, 0). xRoomNested has no matrix, so it takes Door's (10,
  // 1, 0).
  EXPECT_EQ(out.Read("export_bin/rooms.txt"),
            "xRoom1 xRoom1 Box Mat" + Printed(10, 0, 0) + "\n" +
            // The animated door takes its tracks at time 0 instead of its matrix.
            "Door xRoom1 Box _" + Printed(10, 1, 0) + "\n" +  //
            "xRoomNested xRoom1 Box _" + Printed(10, 1, 0) + "\n");
  // xEnvmap1 at (0, 0, 5) inside xRoom1 at (10, 0, 0) gives the world position (10, 0, 5).
  EXPECT_EQ(out.Read("export_bin/envmaps.txt"), "xEnvmap1" + Printed(10, 0, 5) + "\n");
  // P1 at (1, 0, 0) inside xPortal1 at (0, 0, 1) is printed as 1 0 1. P2 has no matrix and gets
  // the portal's own 0 0 1. P3, under xPortal_2, writes no line.
  EXPECT_EQ(out.Read("export_bin/portals.txt"),
            "P1 xPortal1 1.000000 0.000000 1.000000\n"
            "P2 xPortal1 0.000000 0.000000 1.000000\n");
  // Bone1 is a joint, so its line holds its local (0, 0, 2) and then the skin's bind matrix.
  // HeroLamp names Bone1 as its parent, not the actor, because it sits under the bone in the
  // document.
  EXPECT_EQ(out.Read("export_bin/actors.txt"),
            "xActorHero _ _\n"
            "HeroBody xActorHero skinned_mesh BodyMesh Mat" + Printed(0, 0, 0) + Printed(0, 0, 0) + "\n" +
            "Bone1 xActorHero _" + Printed(0, 0, 2) + bind + "\n" +  //
            "HeroLamp Bone1 light Lamp" + Printed(0, 0, 0) + Printed(0, 0, 0) + "\n" +
            "HeroMesh xActorHero mesh Box _" + Printed(0, 0, 0) + Printed(0, 0, 0) + "\n" +
            "FireEmitter xActorHero emitter FireEmitter" + Printed(0, 0, 0) + Printed(0, 0, 0) + "\n");
  // The point light prints as omni and _glow prints as glow, with colors and intensity given to
  // two decimals. The intensity_track line appears because the lamp animation targets
  // Lamp/intensity.
  EXPECT_EQ(out.Read("export_bin/lights/Lamp"),
            "type omni\nglow 1\ncolor 1.00 0.50 0.25\nintensity 3.00\nintensity_track Lamp_intensity_track\n");
  // falloff_angle 45 becomes fov, and the _shadow element on SpotNode, not on the light, gives
  // cast_shadow 1.
  EXPECT_EQ(out.Read("export_bin/lights/Spot"),
            "type spot\nfov 45.00\ncast_shadow 1\ncolor 0.20 0.40 0.60\nintensity 2.50\n");
  // A light with no type element still gets a file, but the file is empty.
  EXPECT_EQ(out.Read("export_bin/lights/Typeless"), "");
  // The _rate and _max_angle children of the node become rate and max_angle, and the fire channel
  // adds rate_track.
  EXPECT_EQ(out.Read("export_bin/emitters/FireEmitter"), "rate_track FireEmitter_rate_track\nmax_angle 30.00\nrate 12.00\n");
  // Door's one matrix channel is written as two tracks, a position track and an orientation track.
  for (const char* track : {"Door_position_track", "Door_orientation_track", "FireEmitter_rate_track",
                            "Lamp_intensity_track"})
    EXPECT_TRUE(out.Exists(std::string("export_bin/animations/") + track)) << track;

  // The two "BEZIER" matrix keys warn in one line with their count; the unknown "_rate" name is
  // linear without a word. Every line that comes again is one line with its count.
  EXPECT_EQ(log.Count("!warning: non supported transform interpolation. (2 times)\n"), 1u);
  // Repeated warnings appear only in folded form, never again as a separate line without a count.
  EXPECT_EQ(log.Count("!warning: non supported transform interpolation.\n"), 0u);
  // The missing target is reported once, and the Lamp channel from the same animation still writes
  // its track.
  EXPECT_EQ(log.Count("!warning: unknown animation target: Nowhere/intensity.\n"), 1u);
  // Box is instanced by xRoom1, Door, xRoomNested and HeroMesh but is written only once; the three
  // repeats are counted in the next line.
  EXPECT_EQ(log.Count("mesh: data://export_bin/meshes/Box.\n"), 1u);
  EXPECT_EQ(log.Count("!info: instanced geometry. (3 times)\n"), 1u);
  EXPECT_EQ(log.Count("mesh: data://export_bin/meshes/Body.\n"), 1u);
  // Mat is bound twice, by xRoom1 and HeroBody, and its line is folded with that count.
  EXPECT_EQ(log.Count("material: data://export_bin/materials/Mat (2 times)\n"), 1u);
  // These three counts follow the instance elements: 4 instance_geometry, 1 instance_controller
  // and 3 instance_light.
  EXPECT_EQ(log.Count("TODO: tobb instance geometry lehet. (4 times)\n"), 1u);
  EXPECT_EQ(log.Count("TODO: tobb instance controller lehet.\n"), 1u);
  EXPECT_EQ(log.Count("TODO: tobb instance light lehet. (3 times)\n"), 1u);
  for (const char* step : {"create animations", "merging materials", "create nodes", "writing", "finish"})
    EXPECT_TRUE(log.Contains(step)) << step;

  // The rate track: linear keys 5 at 0 and 7 at 2.
  _stream track(("file://" + out.Path() + "export_bin/animations/FireEmitter_rate_track").c_str(), IO_READ);
  std::unique_ptr<_key_tree_node> tree = ReadKeyTree(&track);
  ASSERT_NE(tree, nullptr);
  float value[4];
  EXPECT_FLOAT_EQ(EvaluateKeyTree(value, tree.get(), 1.0f), 0.5f);
  // At time 1, halfway between the keys 5 at 0 and 7 at 2, the value is 6.
  EXPECT_FLOAT_EQ(value[0], 6.0f);
}

// Places node text inside a minimal visual scene. Callers that add libraries strip its leading
// "<COLLADA>", which is 9 characters, with substr(9).
std::string Wrap(const std::string& nodes) {
  return "<COLLADA><library_visual_scenes><visual_scene id=\"Scene\">" + nodes +
         "</visual_scene></library_visual_scenes></COLLADA>";
}

// Sums node_flag over the whole scene tree, recursing through the children.
uint32_t Flagged(const _scene_node* n) {
  uint32_t count = n->node_flag;
  for (const _scene_node* c : n->children) count += Flagged(c);
  return count;
}

// Totals the sizes of regular files anywhere below folder; directories themselves add nothing.
uint64_t BytesBelow(const std::string& folder) {
  uint64_t bytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) bytes += e.file_size();
  return bytes;
}

TEST(ColladaScene, InstancesAndLimits) {
  struct Case {
    const char* what;
    std::string nodes;
    // A value of 0 skips the flag-count check, and a null warning skips the log check.
    uint32_t flagged;
    const char* warning;
    std::string animations = "";     // inside library_animations
    bool output_limited = false;      // written at most the conversion's limit, and cut
  };
  // Levels of nodes that each instance the next twice: 2^levels copies.
  auto doubling = [](int levels) {
    std::string nodes;
    for (int i = 0; i < levels; ++i)
      nodes += "<node id=\"d" + std::to_string(i) + "\"><instance_node url=\"#d" + std::to_string(i + 1) +
               "\"/><instance_node url=\"#d" + std::to_string(i + 1) + "\"/></node>";
    return nodes + "<node id=\"d" + std::to_string(levels) + "\"/>";
  };
  // Nodes that each instance the next: a chain of instances deeper than the scene may be.
  auto chain = [](int length) {
    std::string nodes;
    for (int i = 0; i < length; ++i)
      nodes += "<node id=\"c" + std::to_string(i) + "\"><instance_node url=\"#c" + std::to_string(i + 1) + "\"/></node>";
    return nodes + "<node id=\"c" + std::to_string(length) + "\"/>";
  };
  // One sampler of 50 "BEZIER" matrix keys for the channels of 400 nodes.
  std::string keys, matrices, bezier, channels, animated;
  // Builds 50 key times 0 to 49 with matching translation matrices, each key marked BEZIER.
  for (int k = 0; k < 50; ++k) {
    keys += std::to_string(k) + " ";
    matrices += Translation(float(k), 0, 0) + " ";
    bezier += "BEZIER ";
  }
  // Adds 400 nodes, each with a matrix of sid m, and 400 channels that all read the single sampler
  // s.
  for (int c = 0; c < 400; ++c) {
    channels += "<channel source=\"#s\" target=\"n" + std::to_string(c) + "/m\"/>";
    animated += "<node id=\"n" + std::to_string(c) + "\"><matrix sid=\"m\">" + Translation(0, 0, 0) + "</matrix></node>";
  }
  const std::string sampler = "<animation id=\"A\">" + Sampler("s", keys, matrices, 50, 16, "float4x4", bezier) +
                              channels + "</animation>";
  // The three ancestor cases all warn "instances its own ancestor" but stop with a finite tree.
  // The missing url warns by name. Both doubling cases and the chain are cut; under an actor, the
  // output is cut rather than the scene.
  const Case cases[] = {
      {"instanced twice", "<node id=\"a\"><instance_node url=\"#b\"/><instance_node url=\"#b\"/></node>"
                          "<node id=\"b\"><node id=\"c\"/></node>",
       7, nullptr},
      {"itself", "<node id=\"a\"><instance_node url=\"#a\"/></node>", 1, "instances its own ancestor"},
      {"its parent", "<node id=\"a\"><node id=\"b\"><instance_node url=\"#a\"/></node></node>", 2,
       "instances its own ancestor"},
      {"each other", "<node id=\"a\"><instance_node url=\"#b\"/></node><node id=\"b\"><instance_node url=\"#a\"/></node>",
       4, "instances its own ancestor"},
      {"missing", "<node id=\"a\"><instance_node url=\"#zz\"/></node>", 1, "!warning: instanced node zz not found.\n"},
      {"doubling", doubling(20), 0, "!warning: (document): scene cut at 65536 nodes (64 per element)"},
      {"a chain of 1,100 instances", chain(1100), 0, "and 1024 levels.\n"},
      {"doubling under an actor", "<node id=\"xActor\"><instance_node url=\"#d0\"/></node>" + doubling(16), 0,
       "conversion output cut at", "", true},
      // The keys are read once, their warning is one line, and each channel writes its tracks.
      {"one sampler of many channels", animated, 400, "!warning: non supported transform interpolation. (50 times)\n",
       sampler, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // When a case has animations, a library_animations element goes before the scene, and Wrap's
    // own "<COLLADA>" is cut off so the document stays one element.
    const std::string text = c.animations.empty()
                                 ? Wrap(c.nodes)
                                 : "<COLLADA><library_animations>" + c.animations + "</library_animations>" +
                                       Wrap(c.nodes).substr(std::string("<COLLADA>").size());
    TempDir out;
    LogCapture log;
    Conversion conversion(text, out);
    ASSERT_TRUE(conversion.parsed);
    ASSERT_NE(conversion.reader.SceneRoot(), nullptr);
    if (c.flagged) {
      // Compares with the expected flag count for the case.
      EXPECT_EQ(Flagged(conversion.reader.SceneRoot()), c.flagged);
    }
    if (c.warning) {
      // On failure, shows the start of the log.
      EXPECT_TRUE(log.Contains(c.warning)) << log.All().substr(0, 2000);
    }
    if (c.output_limited) {
      EXPECT_EQ(log.Count("conversion output cut at"), 1u);
      // The limit grows with the input: a floor plus a fixed number of bytes per input byte.
      // Output must stay at or below it and above half of it, so the cut comes near the limit and
      // not far earlier.
      const uint64_t limit = kOutputBytesFloor + kOutputBytesPerInputByte * text.size();
      EXPECT_LE(BytesBelow(out.Path()), limit);
      EXPECT_GT(BytesBelow(out.Path()), limit / 2);
    }
    // Log lines are folded with their counts, so even the 400-channel case keeps the log under
    // 100000 bytes.
    EXPECT_LT(log.All().size(), 100000u);
  }
}

// Nodes that share skins: each skinned node's line gives its skin's joints their bind matrices
// (the last joint of a name in the skin given last wins), and a skin's joints are looked up
// once however many nodes use it.
TEST(ColladaScene, NodesSharingSkinsBindTheLatestSkinsJoints) {
  // A skin of Body whose count joints each get one bind matrix, in the same order.
  auto controller = [](const std::string& id, const std::string& joints, const std::string& binds, int count) {
    return "<controller id=\"" + id + "\"><skin source=\"#Body\">" +
           Source(id + "-j", "Name_array", joints, count, 1, "name") +
           Source(id + "-m", "float_array", binds, count, 16, "float4x4") +
           "<joints><input semantic=\"JOINT\" source=\"#" + id +
           "-j\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#" + id + "-m\"/></joints></skin></controller>";
  };
  // A node that uses skin through instance_controller.
  auto skinned = [](const std::string& id, const std::string& skin) {
    return "<node id=\"" + id + "\"><instance_controller url=\"#" + skin + "\"/></node>";
  };
  // First names J1 J2 J1 Missing with binds at x = 1 to 4, and Second names J2 J1 at x = 5 and 6.
  // In document order the actor holds A(First), B(Second), J2, C(First), J2b, J1 and D(Second).
  const std::string text =
      "<COLLADA><library_geometries><geometry id=\"Body\" name=\"BodyMesh\"/></library_geometries>"
      "<library_controllers>" +
      controller(
          "First", "J1 J2 J1 Missing",
          Translation(1, 0, 0) + " " + Translation(2, 0, 0) + " " + Translation(3, 0, 0) + " " + Translation(4, 0, 0),
          4) +
      controller("Second", "J2 J1", Translation(5, 0, 0) + " " + Translation(6, 0, 0), 2) +
      "</library_controllers><library_visual_scenes><visual_scene id=\"Scene\"><node id=\"xActorA\">" +
      skinned("A", "First") + skinned("B", "Second") + "<node id=\"J2\" sid=\"J2\"/>" + skinned("C", "First") +
      "<node id=\"J2b\" sid=\"J2\"/><node id=\"J1\" sid=\"J1\"/>" + skinned("D", "Second") +
      "</node></visual_scene></library_visual_scenes></COLLADA>";
  TempDir out;
  LogCapture log;
  Conversion conversion(text, out);
  ASSERT_TRUE(conversion.parsed);
  const std::string identity = Printed(0, 0, 0);
  // Each joint takes its bind from the last skinned node before it. J2 follows B, so it gets
  // Second's x = 5. J1 follows C, so it gets First's second J1 at x = 3, not D's, because D comes
  // after J1.
  EXPECT_EQ(out.Read("export_bin/actors.txt"),
            "xActorA _ _\n"
            "A xActorA skinned_mesh BodyMesh _" +
                identity + identity + "\n" + "B xActorA skinned_mesh BodyMesh _" + identity + identity + "\n" +
                // The second skin was given last.
                "J2 xActorA _" + identity + Printed(5, 0, 0) + "\n" + "C xActorA skinned_mesh BodyMesh _" + identity +
                identity + "\n" +
                // J2b has the sid J2 too, but the joints found J2 first: it keeps its own.
                "J2b xActorA _" + identity + identity + "\n" +
                // The first skin was given again, and the later of its two J1 joints wins.
                "J1 xActorA _" + identity + Printed(3, 0, 0) + "\n" + "D xActorA skinned_mesh BodyMesh _" + identity +
                identity + "\n");
  // Missing is looked up once even though First is used by both A and C.
  EXPECT_EQ(log.Count("!warning: joint Missing not found in the scene.\n"), 1u) << log.All();
  // Four nodes use two skins, so there are two repeated uses.
  EXPECT_EQ(log.Count("!warning: instanced skin-controller. (2 times)\n"), 1u) << log.All();
}

// Counts this element and every element below it in the document tree.
uint64_t Elements(const _collada_node* n) {
  uint64_t count = 1;
  for (const _collada_node* c : n->children) count += Elements(c);
  return count;
}

// Counts this node and every node below it in the scene tree that was built.
uint64_t SceneNodes(const _scene_node* n) {
  uint64_t count = 1;
  for (const _scene_node* c : n->children) count += SceneNodes(c);
  return count;
}

// What a conversion looks up costs in proportion to the document and the scene it builds,
// however one kind of record repeats what another names: elements of one id, lights without a
// type instanced again and again, a source without an accessor read by every sampler, chains
// of instances deep down, skins naming a sid many elements carry.
TEST(ColladaScene, LookupsCostWhatTheDocumentHolds) {
  // Joins n pieces, giving each piece its index.
  auto repeat = [](int n, const std::function<std::string(int)>& part) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part(i);
    return out;
  };
  auto id = [](const char* prefix, int i) { return prefix + std::to_string(i); };
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"materials of one id, none a direct child of the library",
       "<COLLADA><library_materials>" + repeat(1000, [](int) { return std::string("<x><material id=\"m\"/></x>"); }) +
           "</library_materials><library_geometries><geometry id=\"g\"/></library_geometries>" +
           Wrap(repeat(1000, [&](int i) {
             // 1000 nodes that all bind the one material id m, which is repeated 1000 times inside
             // wrappers.
             return "<node id=\"" + id("n", i) + "\"><instance_geometry url=\"#g\"><bind_material><technique_common>"
                    "<instance_material symbol=\"s\" target=\"#m\"/></technique_common></bind_material>"
                    "</instance_geometry></node>";
           })).substr(9)},
      {"a light without a type of many elements, instanced by many nodes",
       "<COLLADA><library_lights><light id=\"l\"><technique_common>" +
           repeat(1000, [](int) { return std::string("<param/>"); }) + "</technique_common></light></library_lights>" +
           Wrap(repeat(1000, [&](int i) { return "<node id=\"" + id("n", i) + "\"><instance_light url=\"#l\"/></node>"; }))
               .substr(9)},
      {"a source without an accessor, of many elements, in every sampler",
       "<COLLADA><library_animations><animation id=\"a\"><source id=\"bad\">" +
           repeat(1000, [](int) { return std::string("<x/>"); }) + "</source>" + repeat(1000, [&](int i) {
             // 1000 samplers that all read the same source, which has no accessor, and channels
             // that all target n/m.
             return "<sampler id=\"" + id("s", i) + "\"><input semantic=\"INPUT\" source=\"#bad\"/></sampler>"
                    "<channel source=\"#" + id("s", i) + "\" target=\"n/m\"/>";
           }) +
           "</animation></library_animations>" + Wrap("<node id=\"n\"><matrix sid=\"m\"/></node>").substr(9)},
      {"a chain of 200 nodes each instancing the next twice",
       Wrap("<node id=\"top\"><instance_node url=\"#c0\"/></node>" + repeat(200, [&](int i) {
              // Each c_i instances c_{i+1} twice, asking for 2^200 copies; the budget counts only
              // the scene nodes actually built.
              return "<node id=\"" + id("c", i) + "\"><instance_node url=\"#" + id("c", i + 1) +
                     "\"/><instance_node url=\"#" + id("c", i + 1) + "\"/></node>";
            }))},
      {"skins naming a joint sid that many elements carry",
       "<COLLADA><library_controllers>" + repeat(1000, [&](int i) {
         // 1000 skins that each name the joint sid "joint", which 1000 holder children all carry.
         return "<controller id=\"" + id("c", i) + "\"><skin source=\"#g\">" +
                Source(id("c", i) + "-j", "Name_array", "joint", 1, 1, "name") + "<joints><input semantic=\"JOINT\" source=\"#" +
                id("c", i) + "-j\"/></joints></skin></controller>";
       }) + "</library_controllers>" +
           Wrap("<node id=\"holder\">" + repeat(1000, [&](int i) { return "<node id=\"" + id("j", i) + "\" sid=\"joint\"/>"; }) +
                "</node>" + repeat(1000, [&](int i) {
                  return "<node id=\"" + id("s", i) + "\"><instance_controller url=\"#" + id("c", i) + "\"/></node>";
                })).substr(9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir out;
    LogCapture log;
    // Takes the global step counter before and after the conversion, so only this document's
    // lookups count.
    const uint64_t steps = collada_lookup_steps;
    Conversion conversion(c.text, out);
    ASSERT_TRUE(conversion.parsed);
    ASSERT_NE(conversion.reader.SceneRoot(), nullptr);
    // The budget is the document's elements plus the built scene nodes; lookups may cost at most
    // 16 steps for each of them.
    const uint64_t work = Elements(conversion.reader.Root()) + SceneNodes(conversion.reader.SceneRoot());
    EXPECT_LE(collada_lookup_steps - steps, 16 * work) << work;
  }
}

TEST(ColladaScene, UnsafeIdsNameNoFile) {
  TempDir out;
  const std::string text =
      "<COLLADA><library_lights><light id=\"../evil\"><point/></light><light id=\"..\"><point/></light>"
      "<light id=\"c:x\"><point/></light></library_lights>"
      "<library_visual_scenes><visual_scene id=\"Scene\"><node id=\"../Emitter\"/>"
      "<node id=\"L\"><instance_light url=\"#../evil\"/></node><node id=\"M\"><instance_light url=\"#..\"/></node>"
      "<node id=\"N\"><instance_light url=\"#c:x\"/></node></visual_scene></library_visual_scenes></COLLADA>";
  LogCapture log;
  // The conversion still parses and runs with these ids.
  ASSERT_TRUE(Conversion(text, out).parsed);
  // Counts one log line for each of the four unsafe ids: three lights and one node.
  EXPECT_EQ(log.Count("names no output file"), 4u) << log.All();
  // An id joined under lights/ or emitters/ with its "../" would resolve to these paths.
  EXPECT_FALSE(out.Exists("export_bin/evil"));
  EXPECT_FALSE(out.Exists("export_bin/Emitter"));
  // The rest of the output is still written.
  EXPECT_TRUE(out.Exists("export_bin/rooms.txt"));
}

}  // namespace
