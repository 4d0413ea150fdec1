/*
 * Times one layout and draw of a 1,000-character colour-tagged text block per iteration, after
 * setting up the engine and a 1280 x 720 viewport.
 */
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <string>

#include "core/engine_globals.h"
#include "scene/text_queue.h"
#include "support/engine.h"

namespace {

// An information-text-sized block: about 1,000 characters over 40 lines with colour tags.
std::string InformationText() {
  std::string text = "<yellow>";
  for (int line = 0; text.size() < 1000; ++line) {
    text += line % 5 == 0 ? "<cyan>" : "<white>";
    text += "Line " + std::to_string(line) + ": Rendered triangles=123456 Draw calls=789\n";
  }
  // The loop overshoots 1,000 characters, so the text is cut to exactly that, possibly mid-line.
  text.resize(1000);
  return text;
}

void BM_InformationTextLayoutAndDraw(benchmark::State& state) {
  tamber_test::Engine();
  screen_size = {1280, 720};
  glViewport(0, 0, 1280, 720);
  const std::string text = InformationText();
  for (auto _ : state) {
    QueueText(text.c_str(), "arial12.fnt", 1.0f, true, -1.0f, -1.0f, 0, 0);
    DrawTextQueue();
    ClearTextQueue();
    // Waits for the GPU so each iteration's time includes the draw itself; clearing first keeps
    // the queue from growing across iterations.
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_InformationTextLayoutAndDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
