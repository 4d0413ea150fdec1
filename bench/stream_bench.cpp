#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/stream.h"

namespace {

// Open, load and close a 1 MB file through a data root.
void BM_DataRead1MB(benchmark::State& state) {
  char folder[] = "/tmp/tamber_bench_XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string root = std::string(folder) + "/";
  std::vector<char> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31u);
  FILE* f = std::fopen((root + "block.bin").c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  ClearIORoots();
  AddIORoot("data://", root.c_str());

  for (auto _ : state) {
    _stream s("data://block.bin", IO_READ);
    benchmark::DoNotOptimize(s.data);
    // Marks the run failed if the file did not open or its size is not 1,048,576 bytes.
    if (!s.is_open || s.size != bytes.size()) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));

  ClearIORoots();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DataRead1MB);

}  // namespace
