// Save games: the sections of the script in order, numbered names with their pictures, a save
// of a loaded save that is byte for byte the same, refusals, and actor clones in prefab files.
#include <gtest/gtest.h>

#include <lua5.2/lua.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/global_parameters.h"
#include "core/script.h"
#include "core/script_api.h"
#include "engine/save_game.h"
#include "gameplay/actor.h"
#include "render_scene.h"
#include "scene/sky.h"
#include "support/bsp_writer.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/picture.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

namespace {

using tamber_test::DataRoot;
using tamber_test::Engine;
using tamber_test::LogCapture;
using tamber_test::Lua;

// Reads the whole file in binary mode, so carriage returns and zero bytes survive for the exact
// byte comparisons below; a file that cannot be opened yields an empty string rather than an
// error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

// Each test saves into save_0000 to save_0007 under the data root; TearDown deletes those scripts
// and pictures and all rooms, so no test sees another's numbered saves.
class SaveGameTest : public render_test::FrameTest {
protected:
  void TearDown() override {
    room_graph.DeleteAllRooms();
    // Eight names cover every index the tests use; for example, i = 3 gives "save_0003", which
    // produces save_0003.lua and save_0003.png.
    for (int i = 0; i < 8; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "save_%04d", i);
      std::remove((DataRoot() + name + ".lua").c_str());
      std::remove((DataRoot() + name + ".png").c_str());
    }
  }
};

// The save's text with the picture of one save renamed to the other's, for byte comparison.
std::string WithPicture(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not matched again; with "save_0006.png" to "save_0007.png", both 13 bytes, each picture
  // path is swapped once.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Because save_0000 and save_0001 exist, an empty file name has to pick save_0002; the picture is
// checked against the back buffer and for orientation.
TEST_F(SaveGameTest, NumberedSaveTakesTheNextNameAndWritesAnUprightWindowSizedPicture) {
  std::ofstream(DataRoot() + "save_0000.lua") << "-- old\n";
  std::ofstream(DataRoot() + "save_0001.lua") << "-- old\n";
  // A red square in the top left quarter of the view (+Y is to the left, +Z up).
  render_test::Quad quad("save_corner", {1.0f, 0.7f, 0.5f}, 0.2f, {255, 0, 0});
  Lua("SaveAll(\"x\", \"\")");
  ASSERT_TRUE(Exists(DataRoot() + "save_0002.lua"));
  // Lit, so darker than its texture; the back buffer still holds the saved frame.
  const render_test::Rgb square = render_test::ReadBack(96, render_test::kHeight - 80);
  ASSERT_TRUE(square.r > 100 && square.g < 10 && square.b < 10) << "drawn at the top left";
  tamber_test::Picture picture;
  ASSERT_TRUE(tamber_test::ReadPicture(DataRoot() + "save_0002.png", picture));
  ASSERT_EQ(picture.width, render_test::kWidth);
  ASSERT_EQ(picture.height, render_test::kHeight);
  const int width = picture.width, height = picture.height;
  auto at = [&](int x, int y_from_top) {
    const uint8_t* p = picture.At(x, y_from_top);
    return render_test::Rgb{p[0], p[1], p[2]};
  };
  EXPECT_TRUE(render_test::Near(at(96, 80), square, 2)) << "top left stays top left";
  // Only the top left holds the square, so the other corners must show the clear colour 51, 102,
  // 153, within a tolerance of 8 per channel.
  EXPECT_TRUE(render_test::Near(at(96, height - 80), {51, 102, 153}, 8)) << "bottom left: background";
  EXPECT_TRUE(render_test::Near(at(width - 96, 80), {51, 102, 153}, 8)) << "top right: background";
  EXPECT_EQ(ReadFile(DataRoot() + "save_0000.lua"), "-- old\n") << "older saves stay";
  // The save goes through a .part file, and nothing of it may stay behind once the save succeeds.
  EXPECT_FALSE(Exists(DataRoot() + "save_0002.lua.part"));
  Lua("GetLastSavedScriptName()");
  EXPECT_STREQ(reinterpret_cast<const char*>(scratch_buffer), "data://save_0002.lua");
}

// Each comment is written, its prefix is compared, and then the file is run; if comment_ran is
// set, a line got out of the comment. "a\r\nb\n\rc" gives four lines, so \r\n is one break but
// \n\r is two; lines that start with [[ or [==[ get a space after "--" so Lua does not open a long
// comment.
TEST_F(SaveGameTest, EveryLineOfTheCommentStaysAComment) {
  struct Case {
    const char* comment;
    const char* written;
  };
  const Case cases[] = {
      {"two\nlines", "--two\n--lines\n"},
      {"a\rcomment_ran = 1", "--a\n--comment_ran = 1\n"},
      {"a\r\nb\n\rc", "--a\n--b\n--\n--c\n"},
      {"", "--\n"},
      {"[[\n]] comment_ran = 1", "-- [[\n--]] comment_ran = 1\n"},
      {"x\n[==[", "--x\n-- [==[\n"},
  };
  for (const Case& c : cases) {
    // WriteSaveScript is called directly, with no SaveAll, and every case overwrites the same
    // save_0005 file.
    WriteSaveScript(c.comment, "data://save_0005.lua", "data://save_0005.png");
    const std::string text = ReadFile(DataRoot() + "save_0005.lua");
    // Only the start is compared, because the rest of the save script follows the comment lines.
    EXPECT_EQ(text.compare(0, std::strlen(c.written), c.written), 0) << text.substr(0, 40);
    Lua("RunScriptFromFile(\"data://save_0005.lua\")");
    EXPECT_EQ(Lua("return comment_ran == nil and 1 or 0"), "1 ") << c.comment;
  }
}

TEST_F(SaveGameTest, EmptySceneStillWritesEverySectionInOrder) {
  global_parameters.f[20] = 1.5f;
  Lua("SaveAll(\"two\\nlines\", \"data://save_0005.lua\")");
  const std::string text = ReadFile(DataRoot() + "save_0005.lua");
  // Every progress bar call except the final 1.0 passes the picture path as its last argument.
  const char* picture = "\"data://save_0005.png\")\n";
  const std::string expected_order[] = {
      "--two\n--lines\n",
      std::string("RenderProgressBar( 0.000000, ") + picture,
      "ShowMessage( \"arial12.fnt\", \"loading skies\", 1, 0, 0, 2, 1)\n",
      "ShowMessage( \"arial12.fnt\", \"loading rooms\", 1, 0, 0, 2, 1)\n",
      "DisableAutoRoomUpdate()\n",
      "EnableAutoRoomUpdate()\n",
      std::string("RenderProgressBar( 0.300000, ") + picture,
      "\"loading lightprobes\"",
      "\"loading envprobes\"",
      "\"update navmesh\"",
      "UpdateNavigationMesh()\n",
      "\"loading prefabs\"",
      "\"loading actors\"",
      std::string("RenderProgressBar( 0.900000, ") + picture,
      "\"set up scripts\"",
      "\"ready\"",
      "RenderProgressBar( 1.000000)\n",
      "SetUserControlledActor( \"en\")\n",
      "SetActorInFocus( \"en\")\n",
      "SetGlobalParameterf( 20, 1.500000, ",
      "SetGlobalParameterf( 28, 1.000000, 1.000000)\n",
  };
  // Calls of functions the engine does not have yet would stop the load there.
  for (const char* update : {"UpdateLightprobes", "UpdateEnvprobes"}) {
    // The test follows the engine: an Update call is expected in the file only if Lua knows that
    // function, since an unknown call would stop the load there.
    const bool known = Lua(std::string("return ") + update + " ~= nil and 1 or 0") == "1 ";
    EXPECT_EQ(text.find(std::string(update) + "()\n") != std::string::npos, known) << update;
  }
  // Each expected piece is searched for after the end of the previous match, so a missing piece or
  // one out of order fails and prints the whole file.
  size_t at = 0;
  for (const std::string& line : expected_order) {
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nin\n" << text;
    at = found + line.size();
  }
  EXPECT_EQ(text.compare(0, 2, "--"), 0);
  EXPECT_TRUE(Exists(DataRoot() + "save_0005.png"));
}

TEST_F(SaveGameTest, SavingALoadedSaveGivesTheSameBytes) {
  // The rooms are made between the same Disable and Enable pair that the save writes around its
  // room lines.
  Lua("DisableAutoRoomUpdate()");
  _room_graph_node* a = room_graph.CreateRoom("hall", 0.0f, 0.0f, 0.0f);
  _room_graph_node* b = room_graph.CreateRoom("kitchen", 8.0f, 0.0f, 0.0f);
  _room_graph_node* c = room_graph.CreateRoom("cellar", 0.0f, 8.0f, -3.0f);
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(room_graph.CreateRoomConnection(a, b));
  ASSERT_TRUE(room_graph.CreateRoomConnection(c, a));
  Lua("EnableAutoRoomUpdate()");
  // The capture starts before the first save, so errors from saving, loading and saving again all
  // count at the end.
  LogCapture log;
  Lua("SaveAll(\"round\", \"data://save_0006.lua\")");
  const std::string first = ReadFile(DataRoot() + "save_0006.lua");
  ASSERT_NE(first.find("kitchen"), std::string::npos) << first;
  // With every room removed, the counts after loading can only come from the save: 3 rooms and 2
  // connections.
  room_graph.DeleteAllRooms();
  Lua("RunScriptFromFile(\"data://save_0006.lua\")");
  EXPECT_EQ(room_graph.CountRooms(), 3);
  EXPECT_EQ(room_graph.CountRoomConnections(), 2);
  Lua("SaveAll(\"round\", \"data://save_0007.lua\")");
  const std::string second = ReadFile(DataRoot() + "save_0007.lua");
  // The picture names differ; everything else must not.
  std::string expected = first;
  // 13 is the length of "save_0006.png"; the search restarts at the same place, which now holds
  // "save_0007.png" and no longer matches.
  for (size_t at = 0; (at = expected.find("save_0006.png", at)) != std::string::npos;) expected.replace(at, 13, "save_0007.png");
  EXPECT_EQ(second, expected);
  EXPECT_FALSE(log.Contains("error")) << log.All();
}

// Keys are sorted by bytes: alpha, beta, k\0ey, mid, zeta. Every value is written as text: true
// becomes "1". A zero byte followed by the digit 1 is written as \000, because Lua reads up to
// three decimal digits, so \01 would take the 1 into the escape; in k\0ey the e is not a digit, so
// \0 is enough.
TEST_F(SaveGameTest, ScriptVariablesAreWrittenInByteOrderOfTheirKeys) {
  std::ofstream(DataRoot() + "scripts/order_vars.lua")
      << "function init() end\nzeta = 1\nalpha = 'say \"hi\"\\n'\nmid = 2.5\nbeta = true\n"
      << "_ENV['k\\0ey'] = 'a\\0' .. '1'\n";
  // The variables are found again under "order_vars.lua_", the name the save writes in its
  // SearchClass line.
  _script* script = CreateScriptObject("order_vars.lua", nullptr, "");
  ASSERT_NE(script, nullptr);
  Lua("SaveAll(\"vars\", \"data://save_0003.lua\")");
  const std::string text = ReadFile(DataRoot() + "save_0003.lua");
  const std::string expected =
      "s = SearchClass( \"order_vars.lua_\")\n"
      "SetScriptVariable( s, \"alpha\", \"say \\\"hi\\\"\\n\")\n"
      "SetScriptVariable( s, \"beta\", \"1\")\n"
      "SetScriptVariable( s, \"k\\0ey\", \"a\\0001\")\n"
      "SetScriptVariable( s, \"mid\", \"2.5\")\n"
      "SetScriptVariable( s, \"zeta\", \"1\")\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // Zero bytes in a name or text come back whole.
  Lua("s = SearchClass('order_vars.lua_') SetScriptVariable(s, 'k\\0ey', 'b\\0c')");
  lua_State* V = script->lua;
  lua_getglobal(V, "k");
  EXPECT_TRUE(lua_isnil(V, -1)) << "the name is not cut at the zero";
  lua_pop(V, 1);
  lua_pushglobaltable(V);
  lua_pushlstring(V, "k\0ey", 4);
  lua_rawget(V, -2);
  size_t length = 0;
  const char* value = lua_tolstring(V, -1, &length);
  EXPECT_EQ(std::string(value, length), std::string("b\0c", 3));
  lua_pop(V, 2);
  // Loading keeps each variable's type.
  Lua("s = SearchClass('order_vars.lua_') SetScriptVariable(s, 'alpha', '007') "
      "SetScriptVariable(s, 'beta', '0') SetScriptVariable(s, 'mid', '4.25')");
  lua_State* L = script->lua;
  lua_getglobal(L, "alpha");
  EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);
  EXPECT_STREQ(lua_tostring(L, -1), "007");
  lua_getglobal(L, "beta");
  EXPECT_EQ(lua_type(L, -1), LUA_TBOOLEAN);
  EXPECT_FALSE(lua_toboolean(L, -1));
  lua_getglobal(L, "mid");
  EXPECT_EQ(lua_tonumber(L, -1), 4.25);
  lua_pop(L, 3);
  // The script and its source file are not covered by TearDown, so they are removed here.
  delete script;
  std::remove((DataRoot() + "scripts/order_vars.lua").c_str());
}

// A script that a script made is written as its CreateScript line before its variables, so a
// game that never made it gets it back with its values and state.
TEST_F(SaveGameTest, ScriptsMadeByScriptsComeBackBeforeTheirVariables) {
  std::ofstream(DataRoot() + "scripts/sg_dialogue.lua")
      << "line = 1\nspeaker = 'nobody'\ninits = 0\nfunction init() inits = inits + 1 end\n";
  // ActivateScript runs init once, so inits is 1 when the game is saved.
  Lua("d = CreateScript('sg_dialogue.lua') SetScriptVariable(d, 'line', '4')"
      " SetScriptVariable(d, 'speaker', 'anna \"the\" guard') ActivateScript(d)");
  _script* made = FindScriptByName("sg_dialogue.lua_");
  ASSERT_NE(made, nullptr);
  LogCapture log;
  Lua("SaveAll(\"scripts\", \"data://save_0006.lua\")");
  const std::string first = ReadFile(DataRoot() + "save_0006.lua");
  const std::string expected =
      "CreateScript( \"sg_dialogue.lua\")\n";
  const size_t created = first.find(expected);
  const size_t variables = first.find("s = SearchClass( \"sg_dialogue.lua_\")\n");
  ASSERT_NE(created, std::string::npos) << first;
  ASSERT_NE(variables, std::string::npos) << first;
  EXPECT_LT(first.find("\"set up scripts\""), created);
  EXPECT_LT(created, variables);
  // The first CreateScript( anywhere in the file is also the last dialogue line, so the script is
  // created exactly once.
  EXPECT_EQ(first.find("CreateScript("), first.rfind("CreateScript( \"sg_dialogue.lua\")")) << "made once";

  // A game that never made the script: the save makes it, then sets its values.
  delete made;
  ASSERT_EQ(FindScriptByName("sg_dialogue.lua_"), nullptr);
  Lua("RunScriptFromFile(\"data://save_0006.lua\")");
  _script* loaded = FindScriptByName("sg_dialogue.lua_");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->state, 1);
  lua_State* L = loaded->lua;
  lua_getglobal(L, "line");
  // line was 1, a number, so the saved "4" comes back as the number 4.
  EXPECT_EQ(lua_tonumber(L, -1), 4.0);
  lua_getglobal(L, "speaker");
  EXPECT_STREQ(lua_tostring(L, -1), "anna \"the\" guard");
  lua_getglobal(L, "inits");
  // If init had run after the saved values were set, the saved inits = 1 would have become 2.
  EXPECT_EQ(lua_tonumber(L, -1), 1.0) << "init ran once, before the values were set";
  lua_pop(L, 3);
  Lua("SaveAll(\"scripts\", \"data://save_0007.lua\")");
  EXPECT_EQ(ReadFile(DataRoot() + "save_0007.lua"), WithPicture(first, "save_0006.png", "save_0007.png"));
  EXPECT_FALSE(log.Contains("error") || log.Contains("invalid") || log.Contains("conflicts")) << log.All();
  delete loaded;
  std::remove((DataRoot() + "scripts/sg_dialogue.lua").c_str());
}

TEST_F(SaveGameTest, AFailedSaveKeepsTheOldFile) {
  // A folder in place of the temporary file: the script cannot be written.
  std::ofstream(DataRoot() + "save_0004.lua") << "-- old\n";
  // A folder with the temporary file's name makes the write fail; the log must show exactly one
  // error, and the old save must remain as it was.
  mkdir((DataRoot() + "save_0004.lua.part").c_str(), 0755);
  LogCapture log;
  Lua("SaveAll(\"c\", \"data://save_0004.lua\")");
  EXPECT_EQ(log.Count("!error: SaveAll could not write 'data://save_0004.lua'.\n"), 1u) << log.All();
  EXPECT_EQ(ReadFile(DataRoot() + "save_0004.lua"), "-- old\n");
  rmdir((DataRoot() + "save_0004.lua.part").c_str());
  // The picture may have been written before the script failed, so it is removed together with the
  // folder.
  std::remove((DataRoot() + "save_0004.png").c_str());
}

// Each misused call logs its own line: a .png path is rejected as the script name, an actor that
// does not exist is argument 2, and 7 arguments are refused. None of them may leave a picture or a
// prefab file behind.
TEST_F(SaveGameTest, MisuseLinesWriteNothing) {
  struct Case {
    const char* lua;
    const char* line;
  };
  const Case cases[] = {
      {"SaveAll(\"c\")", "'SaveAll' : function does not take 1 arguments,\n"},
      {"SaveAll(\"c\", \"data://save_0003.png\")", "'SaveAll' : invalid argument 2.\n"},
      {"GetLastSavedScriptName(1)", "'GetLastSavedScriptName' : function does not take 1 arguments,\n"},
      {"SaveActorClone(\"\", \"nobody\", \"copy\", 0, 0, 0, 0, 0, 0)", "'SaveActorClone' : invalid argument 2.\n"},
      {"SaveActorClone(\"\", \"nobody\", \"copy\", 0, 0, 0, 0)", "'SaveActorClone' : function does not take 7 arguments,\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Lua(c.lua);
    EXPECT_TRUE(log.Contains(c.line)) << c.lua << "\n" << log.All();
  }
  EXPECT_FALSE(Exists(DataRoot() + "save_0003.png"));
  EXPECT_FALSE(Exists(DataRoot() + "saved/actors.lua"));
}

TEST_F(SaveGameTest, ActorClonesAreAppendedToThePrefabFile) {
  const std::string folder = DataRoot() + "saved";
  // The saved folder is made first, so a missing directory cannot be the reason for a failed
  // write.
  mkdir(folder.c_str(), 0755);
  _actor3* actor = new _actor3(ACTOR_HUMANOID, "prefab_guard", nullptr, 0.5f);
  {
    LogCapture log;
    Lua("SaveActorClone(\"\", \"prefab_guard\", \"guard_1\", 1, 2, 3, 0, 0, 90)");
    Lua("SaveActorClone(\"\", \"prefab_guard\", \"guard_2\", 4, 5, 6, 0, 0, 0)");
    // A text in the y slot is rejected as argument 5, and guard_3 must not appear in the file.
    Lua("SaveActorClone(\"\", \"prefab_guard\", \"guard_3\", 4, \"x\", 6, 0, 0, 0)");
    EXPECT_TRUE(log.Contains("'SaveActorClone' : invalid argument 5.\n")) << log.All();
  }
  const std::string text = ReadFile(folder + "/actors.lua");
  const size_t first = text.find("CloneActor( from, \"guard_1\", ");
  const size_t second = text.find("CloneActor( from, \"guard_2\", ");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  // guard_1 before guard_2 shows that the second call appended to the file and did not replace it.
  EXPECT_LT(first, second);
  EXPECT_EQ(text.find("guard_3"), std::string::npos);
  // A quarter turn about z: the x axis points along y; then the translation.
  const std::string line = text.substr(first, text.find('\n', first) - first);
  EXPECT_NE(line.find(", 1, 2, 3, 1)"), std::string::npos) << line;
  // 90 degrees computed in single precision gives a cosine of -4.371139e-08, not 0, so the exact
  // text fixes both the rotation math and its printed form; 1, 2, 3, 1 is the translation row.
  EXPECT_NE(line.find("\"guard_1\", -4.371139e-08, 1, 0, 0, -1,"), std::string::npos) << line;
  delete actor;
  std::remove((folder + "/actors.lua").c_str());
}

// Removes every actor made from the template but keeps the template itself; deletions are queued
// during the walk and carried out by the flush after it.
void DeleteClonesOf(const char* template_name) {
  for (_actor3* a = GetActorList().First(); a; a = GetActorList().Next(a))
    if (a->class_name.Equals(template_name) && !a->name.Equals(template_name)) a->QueueDelete();
  FlushDeletedActors();
}

// a follows b and b follows c, so c must be written before b, and both before the "--end DAS"
// marker; d has an automatic name and a script, and is written under an index instead of its name.
TEST_F(SaveGameTest, ActorTargetsComeFirstUnderTheirOwnNames) {
  const std::string scripts = DataRoot() + "scripts/actors";
  std::filesystem::create_directories(scripts);
  std::ofstream(scripts + "/sg_watch.lua") << "count = 3\nfunction init() end\n";
  // a follows b, b follows c: all three and d have automatic names.
  Lua("t = CreateActor('humanoid', 'sg_template')");
  Lua("a = CloneActor(t, '', 1, 0, 0) b = CloneActor(t, '', 2, 0, 0) c = CloneActor(t, '', 3, 0, 0)");
  Lua("d = CloneActor(t, '', 4, 0, 0)");
  Lua("SetActorTargetNode(a, b) SetActorTargetNode(b, c) SetActorScriptName(d, 'sg_watch')");
  auto name_of = [](const char* variable) {
    // Lua returns the object's id as text; stoul stops at the trailing space, and FindClass turns
    // the id into the object whose automatic name is used.
    const std::string id = Lua(std::string("return ") + variable);
    _class* object = FindClass(static_cast<uint32_t>(std::stoul(id)));
    return std::string(object->name.text);
  };
  const std::string b = name_of("b"), c = name_of("c"), d = name_of("d");
  _actor3* watcher = AsActor(FindClassByName(d.c_str()));
  ASSERT_TRUE(watcher && watcher->script);
  const std::string watcher_script = watcher->script->name.text;

  LogCapture log;
  Lua("SaveAll(\"actors\", \"data://save_0006.lua\")");
  const std::string first = ReadFile(DataRoot() + "save_0006.lua");
  const size_t at_c = first.find("CloneActor( from, \"" + c + "\", ");
  const size_t at_b = first.find("CloneActor( from, \"" + b + "\", ");
  const size_t end_targets = first.find("--end DAS\n");
  ASSERT_NE(at_c, std::string::npos) << first;
  ASSERT_NE(at_b, std::string::npos) << first;
  EXPECT_LT(at_c, at_b) << "a target's target comes first";
  EXPECT_LT(at_b, end_targets);
  // Neither d's automatic name nor its script object's name may appear; the script is given as one
  // SetActorScriptName line on id0.
  EXPECT_EQ(first.find(d), std::string::npos) << "the unnamed actor and its script go without its name";
  EXPECT_EQ(first.find(watcher_script), std::string::npos);
  EXPECT_EQ(first.find("SetActorScriptName( id0, \"sg_watch\")"), first.rfind("SetActorScriptName( id0, \"sg_watch\")"));
  EXPECT_NE(first.find("SetActorScriptName( id0, \"sg_watch\")"), std::string::npos);

  // Only the clones are deleted, so the template is still there when the save clones from it
  // again.
  DeleteClonesOf("sg_template");
  Lua("RunScriptFromFile(\"data://save_0006.lua\")");
  _actor3* loaded_b = AsActor(FindClassByName(b.c_str()));
  _actor3* loaded_c = AsActor(FindClassByName(c.c_str()));
  ASSERT_TRUE(loaded_b && loaded_c) << first << log.All();
  // The clones get new ids when they are loaded, yet b's target must be the new c; exactly one
  // actor, the new a, follows b, and exactly one has a live sg_watch script.
  EXPECT_EQ(loaded_b->target_id, loaded_c->id);
  int followers_of_b = 0, watchers = 0;
  for (_actor3* x = GetActorList().First(); x; x = GetActorList().Next(x)) {
    followers_of_b += x->target_id == loaded_b->id;
    watchers += x->script_name.Equals("sg_watch") && x->script != nullptr;
  }
  EXPECT_EQ(followers_of_b, 1);
  EXPECT_EQ(watchers, 1);
  Lua("SaveAll(\"actors\", \"data://save_0007.lua\")");
  EXPECT_EQ(ReadFile(DataRoot() + "save_0007.lua"), WithPicture(first, "save_0006.png", "save_0007.png"));
  EXPECT_FALSE(log.Contains("error") || log.Contains("invalid") || log.Contains("conflicts")) << log.All();
  DeleteAllActors();
  std::filesystem::remove(scripts + "/sg_watch.lua");
}

// A save made on a level loads the level again (its path and scale before the rooms and the
// actors); what the level spawned comes back with it and has no lines of its own, so loading
// the save gives no second copy and saving again the same bytes.
TEST_F(SaveGameTest, ALevelIsSavedAsTheLineThatLoadsItAndItsActorsAreNot) {
  // The level gets an extra NPC_guard entity; the npc_template actor is made before LoadBSP, and
  // the test expects the level to spawn one clone of it, marked spawned_by_level.
  tamber_test::BspDescription level = tamber_test::SmallLevel();
  level.entities += "{\n\"classname\" \"NPC_guard\"\n\"origin\" \"8 8 0\"\n}\n";
  std::filesystem::create_directories(DataRoot() + "sg_level/maps");
  std::ofstream(DataRoot() + "sg_level/maps/small.bsp", std::ios::binary) << tamber_test::WriteIBSP(level);
  Lua("t = CreateActor('humanoid', 'npc_template')");
  Lua("LoadBSP('data://sg_level/maps/small.bsp', 0.1)");
  ASSERT_NE(room_graph.bsp_level, nullptr);
  Lua("CloneActor(t, 'sg_guard', 1, 2, 0)");
  // Only clones the level spawned are counted, so the script's sg_guard, made from the same
  // template, is left out.
  auto npc_clones = [] {
    int n = 0;
    for (_actor3* a = GetActorList().First(); a; a = GetActorList().Next(a))
      n += a->spawned_by_level && a->class_name.Equals("npc_template");
    return n;
  };
  ASSERT_EQ(npc_clones(), 1);

  LogCapture log;
  Lua("SaveAll(\"level\", \"data://save_0006.lua\")");
  const std::string first = ReadFile(DataRoot() + "save_0006.lua");
  const std::string line = "LoadBSP( \"data://sg_level/maps/small.bsp\", 0.1)\n";
  const size_t at = first.find(line);
  ASSERT_NE(at, std::string::npos) << first;
  // A search from one byte past the first match proves there is no second LoadBSP line.
  EXPECT_EQ(first.find(line, at + 1), std::string::npos);
  EXPECT_LT(first.find("\"loading rooms\""), at);
  // The level line comes after the "loading rooms" message and before the room lines, so its rooms
  // exist before the saved rooms and actors are restored.
  EXPECT_LT(at, first.find("DisableAutoRoomUpdate()\n"));
  // One clone block: the script's guard, not the level's guard.
  EXPECT_EQ(first.find("CloneActor( from, "), first.rfind("CloneActor( from, ")) << first;
  EXPECT_NE(first.find("CloneActor( from, \"sg_guard\", "), std::string::npos) << first;

  // Loaded again over the same level, with the script's actors gone first as a fresh start has
  // them: the level replaces its guard, the save makes the script's one.
  _actor3* guard = AsActor(FindClassByName("sg_guard"));
  // Removing the script's guard before loading matches a fresh start; the level's guard stays, and
  // the loaded LoadBSP must replace it rather than add a second one.
  guard->QueueDelete();
  FlushDeletedActors();
  Lua("RunScriptFromFile(\"data://save_0006.lua\")");
  EXPECT_EQ(npc_clones(), 1);
  EXPECT_NE(FindClassByName("sg_guard")->type, CT_INVALID);
  ASSERT_NE(room_graph.bsp_level, nullptr);
  // The scale written as 0.1 comes back as the level's scale.
  EXPECT_FLOAT_EQ(room_graph.bsp_level->scale, 0.1f);
  Lua("SaveAll(\"level\", \"data://save_0007.lua\")");
  EXPECT_EQ(ReadFile(DataRoot() + "save_0007.lua"), WithPicture(first, "save_0006.png", "save_0007.png"));
  // "taken" in the log would mean a name was already in use while the save was being loaded.
  EXPECT_FALSE(log.Contains("error") || log.Contains("taken") || log.Contains("invalid")) << log.All();

  // Without a level there is no such line.
  room_graph.ReleaseBSP();
  // With the level released and every actor gone, a new save must contain no LoadBSP line.
  DeleteAllActors();
  Lua("SaveAll(\"none\", \"data://save_0005.lua\")");
  EXPECT_EQ(ReadFile(DataRoot() + "save_0005.lua").find("LoadBSP("), std::string::npos);
  // The sky state created during the test is cleared here, since TearDown does not do it.
  ClearSkies();
}

}  // namespace
