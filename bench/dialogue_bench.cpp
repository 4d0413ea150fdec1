// Building a conversation out of a large dialogue file, and one Dialogue call.
#include <benchmark/benchmark.h>
#include <lua5.2/lua.h>
#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/script.h"
#include "gameplay/dialogue.h"
#include "scene/text_queue.h"
#include "support/engine.h"

namespace {

using namespace tamber_test;

// 1,000 dialogues of 5 paragraphs with 3 options each: about 1.9 MB.
const std::string& LargeFile() {
  // Built once on first use and shared by both benchmarks that read it. Each option points to
  // paragraph (p + o + 1) mod 5, so option 2 of p4 leads to p2.
  static const std::string xml = [] {
    std::string out = "<?xml version=\"1.0\"?>\n<tamber_dialogues>\n";
    for (int d = 0; d < 1000; ++d) {
      out += "<dialogue id=\"d" + std::to_string(d) + "\">\n";
      for (int p = 0; p < 5; ++p) {
        out += " <paragraph id=\"p" + std::to_string(p) + "\"><string>Paragraph " + std::to_string(p) +
               " of dialogue " + std::to_string(d) + ", where the traveller asks the way.</string>\n";
        for (int o = 0; o < 3; ++o) {
          out += "  <option id=\"o" + std::to_string(o) + "\"><string>Answer " + std::to_string(o) +
                 "</string><next_paragraph>p" + std::to_string((p + o + 1) % 5) + "</next_paragraph></option>\n";
        }
        out += " </paragraph>\n";
      }
      out += "</dialogue>\n";
    }
    return out + "</tamber_dialogues>\n";
  }();
  return xml;
}

void BM_BuildDialogueLast(benchmark::State& state) {
  Engine();
  const std::string path = DataRoot() + "bench_dialogues.xml";
  // The file is written before the loop, so only BuildDialogue is timed.
  std::ofstream(path, std::ios::binary) << LargeFile();
  const std::string file = "file://" + path;
  for (auto _ : state) {
    // d999 is the last dialogue in the file. A result without 5 paragraphs marks the run failed,
    // and the caller deletes what it gets back.
    _dialogue* d = BuildDialogue(file.c_str(), "d999");
    if (d->paragraphs.count != 5) state.SkipWithError("d999 not built");
    delete d;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LargeFile().size()));
  state.counters["file_bytes"] = static_cast<double>(LargeFile().size());
}
BENCHMARK(BM_BuildDialogueLast)->Unit(benchmark::kMillisecond);

void BM_TinyXmlParseOnly(benchmark::State& state) {
  const std::string& xml = LargeFile();
  for (auto _ : state) {
    TiXmlDocument document;
    // Parses the same text with TinyXML alone, for comparison with BuildDialogue.
    document.Parse(xml.c_str());
    if (document.Error()) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_TinyXmlParseOnly)->Unit(benchmark::kMillisecond);

// One frame of a conversation showing a paragraph of 20 options.
void BM_DialogueCall20Options(benchmark::State& state) {
  Engine();
  std::string xml = "<tamber_dialogues><dialogue id=\"bench\"><paragraph id=\"p\"><string>Choose well.</string>";
  for (int o = 0; o < 20; ++o)
    xml += "<option id=\"o" + std::to_string(o) + "\"><string>Option number " + std::to_string(o) +
           "</string><next_paragraph>p</next_paragraph></option>";
  xml += "</paragraph></dialogue></tamber_dialogues>";
  std::filesystem::create_directories(DataRoot() + "scripts");
  // Written as scripts/dialogues_HU.xml under the data root before the Lua Dialogue function is
  // called with the id bench.
  std::ofstream(DataRoot() + "scripts/dialogues_HU.xml", std::ios::binary) << xml;
  lua_State* L = global_script->lua;
  // The text queue is cleared every frame so it doesn't grow across iterations. The call's one
  // result is popped to keep the Lua stack balanced.
  for (auto _ : state) {
    ClearTextQueue();
    lua_getglobal(L, "Dialogue");
    lua_pushstring(L, "bench");
    lua_call(L, 1, 1);
    lua_pop(L, 1);
  }
  // Clears the queue, resets the dialogue state and removes the file, so later runs don't pick
  // them up.
  ClearTextQueue();
  ResetDialogue();
  std::filesystem::remove(DataRoot() + "scripts/dialogues_HU.xml");
}
BENCHMARK(BM_DialogueCall20Options)->Unit(benchmark::kMicrosecond);

}  // namespace
