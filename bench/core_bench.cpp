/*
 * Times two core paths: a console command that runs "return 1" through the engine on each
 * iteration, and HashName over six fixed names of mixed shape, reported as names and bytes per
 * second.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/class_registry.h"
#include "engine/tamber_sdk.h"
#include "support/engine.h"

namespace {

void BM_ConsoleCommandRoundTrip(benchmark::State& state) {
  tamberSDK& engine = tamber_test::Engine();
  for (auto _ : state) {
    void* result = engine.ConsoleCommand("return 1");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ConsoleCommandRoundTrip);

void BM_HashName(benchmark::State& state) {
  const std::vector<std::string> names = {"player",          "room12#door3",         "objs/gomba1/gomba1.obj#0",
                                          "default_two_sided", "textures/wall_rock.png", "light_node1234567"};
  // Adds up every hashed name's length over all iterations, giving the hashing throughput.
  size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& n : names) {
      benchmark::DoNotOptimize(HashName(n.data(), n.size()));
      bytes += n.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_HashName);

}  // namespace
