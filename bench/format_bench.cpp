/*
 * Times the engine's FormatTextF on a ten-argument console line against std::snprintf on a
 * comparable line, and FormatFloat on a very large double in fixed notation. Each result goes to
 * DoNotOptimize so the work is not dropped.
 */
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/format.h"

namespace {

// A console line of ten arguments of mixed kinds, as scripts get them.
void BM_FormatTextTenArguments(benchmark::State& state) {
  char out[2048];
  for (auto _ : state) {
    const size_t n = FormatTextF(out, sizeof out,
                                 "SpawnActor( %s, %d, %f, %f, %f, %u, %s, %x, %g, %b)", "data://actors/guard.lua",
                                 -42, 1.25, -3.5, 1024.0625, 4000000000u, "patrol", 0xbeef, 0.000125, 1);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FormatTextTenArguments);

// The C library on the same line, for scale.
void BM_SnprintfTenArguments(benchmark::State& state) {
  char out[2048];
  for (auto _ : state) {
    // The C line writes the string quotes into the format itself and prints the last argument with
    // %d, since the engine's %s and %b forms have no snprintf equivalent here.
    const int n = std::snprintf(out, sizeof out, "SpawnActor( \"%s\", %d, %f, %f, %f, %u, \"%s\", %x, %g, %d)",
                                "data://actors/guard.lua", -42, 1.25, -3.5, 1024.0625, 4000000000u, "patrol",
                                0xbeef, 0.000125, 1);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_SnprintfTenArguments);

void BM_FormatFloatLarge(benchmark::State& state) {
  char out[kFloatTextCapacity];
  for (auto _ : state) {
    // Fixed notation of 1e300 with six decimals gives 301 integer digits, a point and six more
    // digits (308 characters), which is a long case for the float formatter.
    FormatFloat(1e300, 'f', 6, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FormatFloatLarge);

}  // namespace
