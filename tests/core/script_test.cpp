#include <gtest/gtest.h>

#include <lua5.2/lauxlib.h>
#include <lua5.2/lua.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "core/load_budget.h"
#include "core/script.h"
#include "core/script_api.h"
#include "core/stream.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/script_calls.h"

namespace {

using tamber_test::DataRoot;
using tamber_test::Engine;
using tamber_test::LogCapture;
using tamber_test::Lua;
using tamber_test::TempDir;

std::string Global(_script* s, const char* name) {
  lua_getglobal(s->lua, name);
  const char* text = lua_tolstring(s->lua, -1, nullptr);
  std::string value = text ? text : "<nil>";
  lua_pop(s->lua, 1);
  return value;
}

void WriteScriptFile(const std::string& name, const std::string& text) {
  TempDir writer;  // only for its Write helper's folder creation
  (void)writer;
  std::string path = DataRoot() + "scripts/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void Step(float seconds = 0.25f) {
  frame_clock.step = seconds;
  UpdateScripts();
}

TEST(Console, ResultTextListsValuesLastToFirst) {
  tamberSDK& engine = Engine();
  struct Case {
    const char* lua;
    std::string text;
    uintptr_t result;
  } cases[] = {
      {"return 1, -2, 2.5, 'x', true", "x 2.500000 -2 1 ", 1},
      {"return", "", 0},
      {"return 4294967296", "4294967296 ", uintptr_t{4294967296u}},
      {"return nil, 3, {}", "3 ", 3},
      {"return -1.5", "-1.500000 ", 0xbfc00000u},
      {"return 0.5", "0.500000 ", 0x3f000000u},
      {"return -2147483649", "-2147483649 ", static_cast<uintptr_t>(int64_t{-2147483649})},
      {"return 2^53", "9007199254740992 ", uintptr_t{9007199254740992u}},
  };
  for (const Case& c : cases) {
    void* result = engine.ConsoleCommand(c.lua);
    EXPECT_EQ(engine.GetConsoleResultString(), c.text) << c.lua;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(result), c.result) << c.lua;
  }
  // A text result hands back the address of the text itself.
  void* text = engine.ConsoleCommand("return '12'");
  EXPECT_EQ(engine.GetConsoleResultString(), std::string("12 "));
  EXPECT_STREQ(static_cast<const char*>(text), "12");
}

TEST(Console, ErrorsBecomeTheResultTextAndOneLogLine) {
  tamberSDK& engine = Engine();
  for (const char* lua : {"return (", "undefined_function()", "local x = nil; return x.y"}) {
    LogCapture log;
    void* result = engine.ConsoleCommand(lua);
    EXPECT_EQ(result, nullptr) << lua;
    std::string text = engine.GetConsoleResultString();
    EXPECT_FALSE(text.empty());
    ASSERT_EQ(log.Lines().size(), 1u) << lua;
    EXPECT_EQ(log.Lines()[0], text + "\n");
    // A host that prints the log and the result in one place prints this message once.
    EXPECT_TRUE(engine.LastConsoleCommandFailed()) << lua;
  }
  // A chunk that runs is no failure, even when its result looks like a message, and neither
  // is one whose nested script file fails (that error is the file's, logged once there).
  for (const char* lua : {"return 'attempt to call'", "", "RunScriptFromFile( \"data://absent.lua\") return 1"}) {
    engine.ConsoleCommand(lua);
    EXPECT_FALSE(engine.LastConsoleCommandFailed()) << lua;
  }
  engine.ConsoleCommand("local boom = nil; return boom.x");
  EXPECT_NE(std::string(engine.GetConsoleResultString()).find("boom"), std::string::npos);
}

TEST(Console, FormatsArgumentsAsLuaLiteralsAndKeepsBackslashes) {
  tamberSDK& engine = Engine();
  engine.ConsoleCommand("return %s, %d", "empty", 7);
  EXPECT_STREQ(engine.GetConsoleResultString(), "7 empty ");
  engine.ConsoleCommand("return 'a\\\\b', 'c\\n'");
  EXPECT_STREQ(engine.GetConsoleResultString(), "c\n a\\b ");
}

TEST(Console, OverlongExpansionIsRefusedWithoutOverrun) {
  tamberSDK& engine = Engine();
  std::string huge(4000, 'q');
  LogCapture log;
  void* result = engine.ConsoleCommand("return %s", huge.c_str());
  EXPECT_EQ(result, nullptr);
  EXPECT_STREQ(engine.GetConsoleResultString(), "");
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(engine.LastConsoleCommandFailed());
  engine.ConsoleCommand("return %99999d", 5);
  EXPECT_STREQ(engine.GetConsoleResultString(), "");
  // Still usable afterwards.
  engine.ConsoleCommand("return 3");
  EXPECT_STREQ(engine.GetConsoleResultString(), "3 ");
}

TEST(LuaStates, NoStandardLibraryAndEveryScriptFunctionRegistered) {
  EXPECT_EQ(Lua("return (print == nil and string == nil and math == nil and io == nil and os == nil "
                "and require == nil and pcall == nil and _G == nil) and 1 or 0"),
            "1 ");
  size_t count = 0;
  const _script_function* table = ScriptFunctionTable(count);
  lua_State* L = luaL_newstate();
  RegisterLuaApi(L);
  std::set<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    names.insert(table[i].name);
    lua_getglobal(L, table[i].name);
    EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION) << table[i].name;
    lua_pop(L, 1);
  }
  lua_getglobal(L, "print");
  EXPECT_EQ(lua_type(L, -1), LUA_TNIL);
  lua_close(L);
  for (const char* core_name : {"RunScriptFromFile", "CreateScript", "ActivateScript", "TriggerActor",
                                "SetActorScriptVariable", "SetScriptVariable", "SearchClass", "SetClassName",
                                "IsClassInvalid", "SaveClass", "GetClassByIndex", "GetClassName",
                                "GetClassType", "SetGlobalParameterf", "SetGlobalParameterui",
                                "ToggleGlobalParameterui"})
    EXPECT_TRUE(names.count(core_name)) << core_name;
  EXPECT_STREQ(table[0].name, "RunScriptFromFile");
  EXPECT_STREQ(table[3].name, "SearchClass");
}

TEST(LuaStates, MisuseReturnsNilAndTheChunkGoesOn) {
  LogCapture log;
  EXPECT_EQ(Lua("local r = GetClassName(1, 2, 3) return r == nil and 5 or 6"), "5 ");
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(Scripts, TemplateAndEmptyFallbacksWriteTheMissingFile) {
  Engine();
  WriteScriptFile("template_src.lua", "function init(id, actor) made_from = 'template' end\n");
  _script* a = CreateScriptObject("from_template.lua", nullptr, "template_src.lua");
  EXPECT_STREQ(a->name.text, "from_template.lua_");
  EXPECT_EQ(Global(a, "made_from"), "template");
  EXPECT_STREQ(a->path.text, "data://scripts/from_template.lua");
  _stream copy("data://scripts/from_template.lua", IO_READ);
  ASSERT_TRUE(copy.is_open);
  EXPECT_STREQ(copy.Text(), a->source.text);

  _script* b = CreateScriptObject("from_empty.lua", nullptr, "no_such_template.lua");
  _stream empty("data://scripts/_empty.lua", IO_READ);
  ASSERT_TRUE(empty.is_open);
  EXPECT_STREQ(b->source.text, empty.Text());
}

TEST(Scripts, CreateScriptTwiceGivesTheSameScriptLoadedOnce) {
  Engine();
  WriteScriptFile("twice.lua", "function init(id, actor) my_id = id my_actor = actor end\n");
  std::string first = Lua("return CreateScript('twice.lua')");
  _script* s = FindScriptByName("twice.lua_");
  ASSERT_NE(s, nullptr);
  lua_State* state = s->lua;
  EXPECT_EQ(Lua("return CreateScript('twice.lua')"), first);
  EXPECT_EQ(s->lua, state);
  EXPECT_EQ(first, std::to_string(s->id) + " ");
  EXPECT_EQ(Global(s, "my_id"), std::to_string(s->id));
  EXPECT_EQ(Global(s, "my_actor"), "0");
}

TEST(Scripts, LoadErrorsAreLoggedAndNothingStops) {
  Engine();
  struct Case {
    const char* file;
    const char* source;
    const char* line;
  } cases[] = {
      {"bad_syntax.lua", "function init( end", "!!!error:"},
      {"init_raises.lua", "function init() local t = nil t.x = 1 end", "attempt to index"},
      {"no_init.lua", "x = 1", "!!!error: script (no_init.lua_) without function (init)!"},
  };
  for (const Case& c : cases) {
    WriteScriptFile(c.file, c.source);
    LogCapture log;
    CreateScriptObject(c.file, nullptr, c.file);
    EXPECT_TRUE(log.Contains(c.line)) << c.file << ": " << log.All();
  }
}

TEST(Scripts, ActiveFunctionResultsDecideTheState) {
  Engine();
  WriteScriptFile("active_results.lua",
                  "function init() end\n"
                  "answer = 1\n"
                  "steps = ''\n"
                  "function active(step) steps = steps .. step .. ',' return answer end\n");
  _script* s = CreateScriptObject("active_results.lua", nullptr, "");
  EXPECT_EQ(s->state, 0);
  Lua("ActivateScript(SearchClass('active_results.lua_'))");
  EXPECT_EQ(s->state, 1);
  EXPECT_TRUE(active_scripts.Contains(s));
  Step(0.25f);
  Step(0.5f);
  EXPECT_EQ(Global(s, "steps"), "0.25,0.5,");
  EXPECT_EQ(s->state, 1);
  lua_pushinteger(s->lua, 7);
  lua_setglobal(s->lua, "answer");
  Step();
  EXPECT_EQ(s->state, 7);
  EXPECT_FALSE(active_scripts.Contains(s));
  // Activation only starts from state 0.
  Lua("ActivateScript(SearchClass('active_results.lua_'))");
  EXPECT_EQ(s->state, 7);
}

TEST(Scripts, ErrorsAndMissingFunctionsInTheFrameAreContained) {
  Engine();
  WriteScriptFile("active_raises.lua", "function init() end\nfunction active() local t = nil return t.frame_error end\n");
  WriteScriptFile("no_active.lua", "function init() end\n");
  _script* raises = CreateScriptObject("active_raises.lua", nullptr, "");
  _script* missing = CreateScriptObject("no_active.lua", nullptr, "");
  ActivateScriptObject(raises);
  ActivateScriptObject(missing);
  LogCapture log;
  Step();
  Step();
  Step();
  EXPECT_EQ(log.Count("!!!error:"), 2u) << log.All();  // one raised error, one missing function
  EXPECT_TRUE(log.Contains("attempt to index"));
  EXPECT_EQ(log.Count("!!!error: script (no_active.lua_) without function (active)!"), 1u);
  EXPECT_EQ(raises->state, 0);  // an error counts as returning nothing
  EXPECT_EQ(missing->state, 1);
  active_scripts.Remove(missing);
  missing->state = 0;
}

struct TriggerFixture : ::testing::Test {
  _script* script = nullptr;
  _string name{"shape#on_touch"};
  _class* other = nullptr;

  void SetUp() override {
    Engine();
    WriteScriptFile("trigger.lua",
                    "function init() end\n"
                    "events = ''\n"
                    "answer = 2\n"
                    "function on_touch(step, id, kind, event) events = events .. event .. ',' return answer end\n");
    script = CreateScriptObject("trigger.lua", nullptr, "");
    script->state = 0;
    lua_pushstring(script->lua, "");
    lua_setglobal(script->lua, "events");
    lua_pushinteger(script->lua, 2);
    lua_setglobal(script->lua, "answer");
    other = new _class(CT_NODE, "trigger_other");
  }
  void TearDown() override {
    ForgetTriggerContactsOf(other);
    delete other;
    active_scripts.Remove(script);
    script->state = 0;
  }
  void SetAnswer(int value) {
    lua_pushinteger(script->lua, value);
    lua_setglobal(script->lua, "answer");
  }
};

TEST_F(TriggerFixture, EnterStayLeave) {
  TriggerScript(script, other, &name);
  Step();
  TriggerScript(script, other, &name);
  Step();
  EXPECT_EQ(CountTriggerContacts(), 1u);
  Step();  // not reported again: the pair left
  EXPECT_EQ(Global(script, "events"), "1,0,-1,");
  EXPECT_EQ(CountTriggerContacts(), 0u);
}

TEST_F(TriggerFixture, ResultsActivateDeactivateAndDisable) {
  SetAnswer(1);
  TriggerScript(script, other, &name);
  Step();
  EXPECT_EQ(script->state, 1);
  SetAnswer(-1);
  TriggerScript(script, other, &name);
  Step();
  EXPECT_EQ(script->state, -1);
  EXPECT_FALSE(active_scripts.Contains(script));
  // Disabled scripts record no contacts.
  Step();
  EXPECT_EQ(TriggerScript(script, other, &name), nullptr);
  EXPECT_EQ(CountTriggerContacts(), 0u);
}

TEST_F(TriggerFixture, NothingReturnedDeactivates) {
  script->state = 1;
  active_scripts.Append(script);
  lua_pushnil(script->lua);
  lua_setglobal(script->lua, "answer");
  TriggerScript(script, other, &name);
  Step();
  EXPECT_EQ(script->state, 0);
  EXPECT_FALSE(active_scripts.Contains(script));
}

TEST_F(TriggerFixture, EmptyNameIsDroppedAndOwnActorIgnored) {
  _string empty;
  TriggerScript(script, other, &empty);
  Step();
  EXPECT_EQ(CountTriggerContacts(), 0u);
  EXPECT_EQ(Global(script, "events"), "");
  script->actor = other;
  EXPECT_EQ(TriggerScript(script, other, &name), nullptr);
  script->actor = nullptr;
}

TEST(Scripts, ADeletedScriptLeavesNoContactOrQueuedCallBehind) {
  Engine();
  WriteScriptFile("gone.lua", "function init() end\nfunction touched() end\n");
  WriteScriptFile("kept.lua", "function init() end\nfunction touched() end\n");
  _script* gone = CreateScriptObject("gone.lua", nullptr, "");
  _script* kept = CreateScriptObject("kept.lua", nullptr, "");
  ASSERT_NE(gone, kept);
  _class other(CT_NODE, "gone_other");
  static _string name("shape#touched");
  TriggerScript(gone, &other, &name);
  TriggerScript(kept, &other, &name);
  QueueScriptCall(gone, &name);
  QueueScriptCall(kept, &name);
  QueueScriptCall(gone, &name);
  const uint32_t queued = queued_script_calls.count;
  delete gone;
  EXPECT_EQ(CountTriggerContacts(), 1u);
  EXPECT_EQ(queued_script_calls.count, queued - 2);
  for (const _queued_script_call& call : queued_script_calls) EXPECT_NE(call.script, gone);
  Step();  // the frame runs what is left, and nothing of the deleted script
  ForgetTriggerContactsOf(&other);
  delete kept;
}

TEST(Scripts, QueuedCallsRunOnceAndCallsQueuedMeanwhileWaitAFrame) {
  Engine();
  WriteScriptFile("queued.lua",
                  "function init() end\n"
                  "calls = ''\n"
                  "function first(step) calls = calls .. 'first' .. step .. ',' end\n"
                  "function second(step) calls = calls .. 'second,' end\n");
  _script* s = CreateScriptObject("queued.lua", nullptr, "");
  static _string first("first"), second("second"), missing("missing");
  QueueScriptCall(s, &first);
  QueueScriptCall(s, &second);
  QueueScriptCall(s, &missing);
  LogCapture log;
  Step(0.5f);
  EXPECT_EQ(Global(s, "calls"), "first0.5,second,");
  EXPECT_EQ(CountQueuedScriptCalls(), 0u);
  EXPECT_TRUE(log.Contains("without function (missing)"));
  Step();
  EXPECT_EQ(Global(s, "calls"), "first0.5,second,");
}

TEST(Scripts, SetScriptVariableKeepsTheKindOfTheGlobal) {
  Engine();
  WriteScriptFile("variables.lua", "function init() end\nnum = 1\ntext = 'a'\ntab = {}\nflag = true\n");
  _script* s = CreateScriptObject("variables.lua", nullptr, "");
  std::string id = std::to_string(s->id);
  Lua("SetScriptVariable(" + id + ", 'num', '2.5')");
  Lua("SetScriptVariable(" + id + ", 'text', 'hello')");
  Lua("SetScriptVariable(" + id + ", 'tab', '3')");
  Lua("SetScriptVariable(" + id + ", 'flag', '3')");
  Lua("SetScriptVariable(" + id + ", 'never', '3')");
  EXPECT_EQ(Global(s, "num"), "2.5");
  EXPECT_EQ(Global(s, "text"), "hello");
  lua_getglobal(s->lua, "tab");
  EXPECT_EQ(lua_type(s->lua, -1), LUA_TTABLE);
  lua_getglobal(s->lua, "flag");
  EXPECT_EQ(lua_type(s->lua, -1), LUA_TBOOLEAN);
  lua_getglobal(s->lua, "never");
  EXPECT_EQ(lua_type(s->lua, -1), LUA_TNIL);
  lua_pop(s->lua, 3);
}

TEST(Scripts, ScriptFunctionMisuse) {
  Engine();
  struct Case {
    const char* lua;
    const char* line;
  } cases[] = {
      {"ActivateScript(0)", "'ActivateScript' : 1 parameter, class conflicts with CT_SCRIPT.\n"},
      {"ActivateScript()", "'ActivateScript' : function does not take 0 arguments,\n"},
      {"CreateScript({})", "'CreateScript' : invalid argument 1.\n"},
      {"SetScriptVariable(0, 'a')", "'SetScriptVariable' : function does not take 2 arguments,\n"},
      {"SetScriptVariable(0, {}, 'b')", "'SetScriptVariable' : invalid argument 2.\n"},
      {"SetScriptVariable(0, 'a', 'b')", "'SetScriptVariable' : 1 parameter, class conflicts with CT_SCRIPT.\n"},
      {"SetActorScriptVariable(0, 'a', 'b')",
       "'SetActorScriptVariable' : 1 parameter, class conflicts with CT_ACTOR.\n"},
      {"TriggerActor(0, 1)", "'TriggerActor' : invalid argument 1.\n"},
      {"TriggerActor(1, 0)", "'TriggerActor' : invalid argument 2.\n"},
      {"TriggerActor(12345, 12345)", "'TriggerActor' : invalid argument 1.\n"},
      {"RunScriptFromFile()", "'RunScriptFromFile' : function does not take 0 arguments,\n"},
  };
  for (const Case& c : cases) EXPECT_TRUE(tamber_test::LogsOneLine(Lua, c.lua, c.line));
  // A registered object that is not an actor.
  _class node(CT_NODE, "not_an_actor");
  std::ostringstream lua;
  lua << "TriggerActor(" << reinterpret_cast<uintptr_t>(&node) << ", " << reinterpret_cast<uintptr_t>(&node) << ")";
  LogCapture log;
  Lua(lua.str());
  EXPECT_TRUE(log.Contains("'TriggerActor' : 1 parameter, class conflicts with CT_ACTOR.\n")) << log.All();
}

TEST(Scripts, RunScriptFromFileRunsInTheGlobalScript) {
  Engine();
  WriteScriptFile("run_me.lua", "run_me_result = 42\n");
  LogCapture log;
  Lua("RunScriptFromFile('data://scripts/run_me.lua')");
  EXPECT_TRUE(log.Contains("script name: data://scripts/run_me.lua"));
  EXPECT_EQ(Lua("return run_me_result"), "42 ");
  log.Clear();
  Lua("RunScriptFromFile('data://scripts/absent.lua')");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].rfind("'RunScriptFromFile' : ", 0), 0u);
  EXPECT_NE(log.Lines()[0].find("scripts/absent.lua not found.\n"), std::string::npos);
}

TEST(Scripts, WriteScriptSavesPlainVariables) {
  Engine();
  WriteScriptFile("saved.lua",
                  "function init() end\n"
                  "count = 3\nneg = -2\nratio = 2.5\nbig = 4294967296\nname = 'a\"b\\nc'\nflag = true\n"
                  "_hidden = 1\nmy_node = 5\ntarget_actor = 6\nfactor = 7\nhelper = function() end\n"
                  "GetHitFactor = function() end\nnode_table = {}\n");
  _script* s = CreateScriptObject("saved.lua", nullptr, "");
  ActivateScriptObject(s);
  TempDir dir;
  std::string path = "file://" + dir.Path() + "saved_out.lua";
  LogCapture log;
  {
    _stream out(path.c_str(), IO_WRITE);
    s->WriteScript(&out);
  }
  active_scripts.Remove(s);
  s->state = 0;
  std::string text = dir.Read("saved_out.lua");
  std::istringstream lines(text);
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first, "s = SearchClass( \"saved.lua_\")");
  std::set<std::string> rest;
  for (std::string line; std::getline(lines, line);) rest.insert(line);
  std::set<std::string> expected = {
      "SetScriptVariable( s, \"count\", \"3\")",     "SetScriptVariable( s, \"neg\", \"-2\")",
      "SetScriptVariable( s, \"ratio\", \"2.5\")",   "SetScriptVariable( s, \"big\", \"4294967296\")",
      "SetScriptVariable( s, \"name\", \"a\\\"b\\nc\")", "SetScriptVariable( s, \"flag\", \"1\")",
      "SetScriptVariable( s, \"factor\", \"7\")",    "ActivateScript( s)",
  };
  EXPECT_EQ(rest, expected) << text;
  EXPECT_TRUE(log.Contains("!warning: script variable(my_node) not saved."));
  EXPECT_TRUE(log.Contains("!warning: script variable(target_actor) not saved."));
  // Functions and tables are not written whatever their names: no warning for them.
  EXPECT_EQ(log.Count("not saved."), 2u) << log.All();
  // The saved lines load back as Lua.
  lua_State* L = luaL_newstate();
  EXPECT_EQ(luaL_loadstring(L, text.c_str()), LUA_OK) << text;
  lua_close(L);
}

// A C++ exception thrown by a script function ends that call with its line, never as a Lua
// error without a message; Lua's own errors still reach the caller.
int ThrowsBadAlloc(lua_State*) { throw std::bad_alloc(); }
int ThrowsRuntimeError(lua_State*) { throw std::runtime_error("the disk is gone"); }
int RaisesLuaError(lua_State* L) { return luaL_error(L, "a Lua error"); }

TEST(Scripts, ExceptionsDoNotCrossTheScriptLayer) {
  static const _script_function rows[] = {
      {"ThrowsBadAlloc", ThrowsBadAlloc},
      {"ThrowsRuntimeError", ThrowsRuntimeError},
      {"RaisesLuaError", RaisesLuaError},
  };
  lua_State* L = luaL_newstate();
  for (const _script_function& row : rows) {
    PushLuaApiFunction(L, row);
    lua_setglobal(L, row.name);
  }
  LogCapture log;
  ASSERT_EQ(luaL_dostring(L, "x = ThrowsBadAlloc() y = ThrowsRuntimeError() done = 1"), LUA_OK) << lua_tostring(L, -1);
  lua_getglobal(L, "done");
  EXPECT_EQ(lua_tonumber(L, -1), 1);
  EXPECT_TRUE(log.Contains("'ThrowsBadAlloc' : out of memory, nothing done.")) << log.All();
  EXPECT_TRUE(log.Contains("'ThrowsRuntimeError' : the disk is gone, nothing done.")) << log.All();
  lua_settop(L, 0);
  EXPECT_NE(luaL_dostring(L, "RaisesLuaError()"), LUA_OK);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("a Lua error"), std::string::npos);
  lua_close(L);
}

// Lua text that came inside data is bounded as a whole: every call of an engine function it
// may call counts as many instructions, so a short loop cannot call one without end.
int counted_calls = 0;
int CountsItsCalls(lua_State*) {
  ++counted_calls;
  return 0;
}

TEST(Scripts, DataTextPaysForEveryEngineCall) {
  static const _script_function rows[] = {{"Counted", CountsItsCalls}};
  counted_calls = 0;
  LogCapture log;
  EXPECT_TRUE(RunDataLuaText("for i = 1, 500 do Counted() end", "data://calls", rows, 1));
  EXPECT_EQ(counted_calls, 500);
  counted_calls = 0;
  EXPECT_FALSE(RunDataLuaText("for i = 1, 20000 do Counted() end", "data://calls", rows, 1));
  EXPECT_GT(counted_calls, 9000);
  EXPECT_LT(counted_calls, 10000);
  EXPECT_EQ(log.Count("data://calls stopped: it ran past 10000000 instructions"), 1u) << log.All();
}

// Data text is held to steps, time and memory, and its stop line names which one ran out. One
// instruction can copy or compare a whole string, so strings are held to a small memory, and
// the clock is read inside Lua and before every engine call.
TEST(Scripts, DataTextStopsOnStepsTimeOrMemory) {
  static const _script_function rows[] = {{"Counted", CountsItsCalls}};
  const double seconds = DataScriptSeconds();
  struct Case {
    const char* text;
    double seconds;
    const char* line;
    int calls;
  } cases[] = {
      {"while true do end", 1e6, "stopped: it ran past 10000000 instructions", 0},
      {"local x = 0 while true do x = x + 1 end", 0, "stopped: it ran past 0 seconds", 0},
      {"Counted()", 0, "stopped: it ran past 0 seconds", 0},
      {"Counted() local s = 'x' for i = 1, 20 do s = s .. s end Counted()", 1e6,
       "stopped: it needed more than the 1048576 bytes of memory", 1},
      {"a = 'x' b = 'x' for i = 1, 20 do a = a .. a b = b .. b end while a == b do end", 1e6,
       "stopped: it needed more than the 1048576 bytes of memory", 0},
      {"local x = nil + 1", 1e6, "stopped: [string \"data://limits\"]:1: attempt to perform arithmetic", 0},
  };
  for (const Case& c : cases) {
    SetDataScriptSeconds(c.seconds);
    counted_calls = 0;
    LogCapture log;
    EXPECT_FALSE(RunDataLuaText(c.text, "data://limits", rows, 1)) << c.text;
    EXPECT_EQ(log.Count(std::string("data://limits ") + c.line), 1u) << c.text << "\n" << log.All();
    EXPECT_EQ(counted_calls, c.calls) << c.text;
  }
  SetDataScriptSeconds(seconds);
}

// Scripts inside one load's data share the load's script time: many files that each name a slow
// script do not add up. Outside a load only a run's own time holds.
TEST(Scripts, DataTextInALoadSharesTheLoadsTime) {
  static const _script_function rows[] = {{"Counted", CountsItsCalls}};
  const double seconds = DataScriptSeconds();
  const _load_allowance kept = LoadBudgetRule(_load_cost::script_microseconds);
  SetDataScriptSeconds(1e6);
  SetLoadBudgetRule(_load_cost::script_microseconds, {1, 0, 1});
  LogCapture log;
  counted_calls = 0;
  {
    const _load_scope load("data://level");
    EXPECT_FALSE(RunDataLuaText("while true do end", "data://first", rows, 1));
    EXPECT_FALSE(RunDataLuaText("Counted()", "data://second", rows, 1));
    EXPECT_FALSE(RunDataLuaText("Counted()", "data://third", rows, 1));
    EXPECT_EQ(counted_calls, 0);
    EXPECT_TRUE(LoadOverBudget());
  }
  EXPECT_TRUE(RunDataLuaText("Counted()", "data://outside", rows, 1));
  EXPECT_EQ(counted_calls, 1);
  SetLoadBudgetRule(_load_cost::script_microseconds, kept);
  SetDataScriptSeconds(seconds);
  EXPECT_EQ(log.Count("data://first stopped: it ran past 1e-06 seconds"), 1u) << log.All();
  EXPECT_EQ(log.Count("not run: its load spent the time its scripts may take."), 2u) << log.All();
  EXPECT_EQ(log.Count("data://level makes more than 1 microseconds of scripts inside its data"), 1u) << log.All();
}

// The clock of data text times its own work: an engine function it calls may take long (a large
// picture decoded on a loaded machine) without stopping the text, so the same files make the same
// objects on any machine. Engine calls are bounded by their instruction charge instead.
uint64_t fake_now = 0;
uint64_t fake_step = 0;  // what each read of the clock moves it on
uint64_t FakeClock() { return fake_now += fake_step; }
int slow_calls = 0;
int SlowCall(lua_State*) {
  ++slow_calls;
  fake_now += 10000000;  // ten seconds inside the engine
  return 0;
}

TEST(Scripts, DataTextClockTimesItsOwnWorkOnly) {
  static const _script_function rows[] = {{"Counted", CountsItsCalls}, {"Slow", SlowCall}};
  const double seconds = DataScriptSeconds();
  SetDataScriptSeconds(2);
  SetDataScriptClock(FakeClock);
  struct Case {
    const char* text;
    uint64_t step;  // microseconds of its own work between two reads of the clock
    bool finishes;
    const char* line;
    int slow_low, slow_high;
  } cases[] = {
      // Slow engine calls: both run, and what follows them.
      {"Slow() Slow() Counted()", 0, true, nullptr, 2, 2},
      {"for i = 1, 3 do Slow() end Counted()", 1, true, nullptr, 3, 3},
      // The text's own endless loop stops on the clock.
      {"while true do end", 1000, false, "data://clock stopped: it ran past 2 seconds of its own work", 0, 0},
      // Its own work between slow calls still adds up.
      {"while true do Slow() end", 1000, false, "data://clock stopped: it ran past 2 seconds of its own work", 100,
       2000},
      // Engine calls that cost no time of its own are bounded by their instruction charge.
      {"while true do Slow() end", 0, false, "data://clock stopped: it ran past 10000000 instructions", 9000, 10000},
  };
  for (const Case& c : cases) {
    fake_now = 0;
    fake_step = c.step;
    slow_calls = 0;
    counted_calls = 0;
    LogCapture log;
    EXPECT_EQ(RunDataLuaText(c.text, "data://clock", rows, 2), c.finishes) << c.text << "\n" << log.All();
    EXPECT_GE(slow_calls, c.slow_low) << c.text;
    EXPECT_LE(slow_calls, c.slow_high) << c.text;
    EXPECT_EQ(counted_calls, c.finishes ? 1 : 0) << c.text;
    const std::string line = c.line ? c.line : "stopped";
    EXPECT_EQ(log.Count(line), c.line ? 1u : 0u) << c.text << "\n" << log.All();
  }
  SetDataScriptClock(nullptr);
  SetDataScriptSeconds(seconds);
}

// A load's scripts share the time of their own work only: slow engine calls of one script leave
// the next one its time.
TEST(Scripts, DataTextInALoadIsChargedItsOwnWorkOnly) {
  static const _script_function rows[] = {{"Counted", CountsItsCalls}, {"Slow", SlowCall}};
  const double seconds = DataScriptSeconds();
  SetDataScriptSeconds(2);
  SetDataScriptClock(FakeClock);
  fake_now = 0;
  fake_step = 1;
  slow_calls = 0;
  counted_calls = 0;
  LogCapture log;
  {
    const _load_scope load("data://level");
    EXPECT_TRUE(RunDataLuaText("Slow() Slow() Slow()", "data://first", rows, 2));
    EXPECT_TRUE(RunDataLuaText("Slow() Counted()", "data://second", rows, 2));
    EXPECT_LT(LoadCharged(_load_cost::script_microseconds), 1000u);
    EXPECT_FALSE(LoadOverBudget());
  }
  EXPECT_EQ(slow_calls, 4);
  EXPECT_EQ(counted_calls, 1);
  EXPECT_EQ(log.Count("stopped"), 0u) << log.All();
  EXPECT_EQ(log.Count("not run"), 0u) << log.All();
  SetDataScriptClock(nullptr);
  SetDataScriptSeconds(seconds);
}

// Scripts are found by name through an index: asking for the same file again, or for N files,
// compares no more scripts than the lookups it makes, and a script that is renamed is found
// under its new name only.
TEST(Scripts, ScriptsAreFoundByNameThroughAnIndex) {
  Engine();
  constexpr int kScripts = 300;
  const uint64_t probes = script_name_probes;
  std::vector<_script*> made;
  for (int i = 0; i < kScripts; ++i) {
    const std::string file = "index_" + std::to_string(i) + ".lua";
    WriteScriptFile(file, "function init() end\n");
    made.push_back(CreateScriptObject(file.c_str(), nullptr, ""));
  }
  for (int i = 0; i < kScripts; ++i) {
    const std::string file = "index_" + std::to_string(i) + ".lua";
    EXPECT_EQ(CreateScriptObject(file.c_str(), nullptr, ""), made[size_t(i)]);
  }
  // One comparison for each second call, none for the first.
  EXPECT_LE(script_name_probes - probes, uint64_t(kScripts));

  ASSERT_TRUE(made[7]->Rename("index_renamed"));
  EXPECT_EQ(FindScriptByName("index_renamed"), made[7]);
  EXPECT_EQ(FindScriptByName("index_7.lua_"), nullptr);
  _script* again = CreateScriptObject("index_7.lua", nullptr, "");
  EXPECT_NE(again, made[7]);
  EXPECT_EQ(FindScriptByName("index_7.lua_"), again);
  delete again;
  EXPECT_EQ(FindScriptByName("index_7.lua_"), nullptr);
  EXPECT_EQ(FindScriptByName("index_renamed"), made[7]);
  for (_script* s : made) delete s;
  EXPECT_EQ(FindScriptByName("index_renamed"), nullptr);
  EXPECT_EQ(FindScriptByName("index_0.lua_"), nullptr);
}

// A contact is found by its pair, and the contacts of an object that goes by the object, without
// a walk over every contact.
TEST_F(TriggerFixture, ContactsAreFoundByTheirPair) {
  constexpr int kOthers = 300;
  std::vector<std::unique_ptr<_class>> others;
  for (int i = 0; i < kOthers; ++i) others.push_back(std::make_unique<_class>(CT_NODE, ""));
  for (auto& o : others) TriggerScript(script, o.get(), &name);
  const uint64_t probes = trigger_contact_probes;
  for (auto& o : others) TriggerScript(script, o.get(), &name);
  EXPECT_EQ(trigger_contact_probes - probes, uint64_t(kOthers));
  EXPECT_EQ(CountTriggerContacts(), uint32_t(kOthers));
  // One object's contacts go with it; the others stay.
  const uint64_t before_forget = trigger_contact_probes;
  ForgetTriggerContactsOf(others[5].get());
  EXPECT_EQ(trigger_contact_probes - before_forget, 1u);
  EXPECT_EQ(CountTriggerContacts(), uint32_t(kOthers - 1));
  // Every contact names its function by the same text: all go with it.
  ForgetTriggerContactsNamed(&name);
  EXPECT_EQ(CountTriggerContacts(), 0u);
  // A contact made again after its object's went is a new one.
  EXPECT_NE(TriggerScript(script, others[5].get(), &name), nullptr);
  EXPECT_EQ(CountTriggerContacts(), 1u);
  ForgetTriggerContactsOf(script);
  EXPECT_EQ(CountTriggerContacts(), 0u);
}

// A script called every frame by a long name it lacks (Lua makes a long name anew each time it
// is looked up) keeps no more memory after thousands of frames than after a few.
TEST_F(TriggerFixture, LongMissingFunctionNamesAreCollected) {
  const _string long_name{("shape#" + std::string(500, 'f')).c_str()};
  LogCapture log;
  auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      TriggerScript(script, other, &long_name);
      Step();
    }
    return lua_gc(script->lua, LUA_GCCOUNT, 0);
  };
  const int after_few = frames(50);
  const int after_many = frames(5000);
  // 5,000 names of 500 bytes would be 2.5 MB.
  EXPECT_LT(after_many, after_few + 256) << after_few << " KB, then " << after_many << " KB";
  EXPECT_EQ(log.Count("without function"), 1u) << log.All();
  ForgetTriggerContactsOf(other);
}

}  // namespace
