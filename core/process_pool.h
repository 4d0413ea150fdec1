// Outside programs run side by side, at most a fixed number at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class _process_pool {
public:
  explicit _process_pool(uint32_t limit) : limit(limit) {}
  ~_process_pool() { WaitAll(); }
  _process_pool(const _process_pool&) = delete;
  _process_pool& operator=(const _process_pool&) = delete;

  // Starts argv[0] (searched in PATH when it has no '/') with the arguments as given, never
  // through a shell; standard input is /dev/null and no descriptor above 2 is inherited.
  // When the pool is full, waits for the oldest process first. label names the work in the
  // warning when the program ends with an exit code other than 0. False (logged) when the
  // program could not be started.
  bool Run(const std::vector<std::string>& argv, const char* label);
  // Waits for every process to end.
  void WaitAll();

  uint32_t limit;

private:
  struct Process {
    pid_t pid;
    std::string label;
  };
  std::vector<Process> processes_;

  // True when the process ended (or cannot be waited for); reports a failed exit.
  bool Reap(const Process& process, bool block);
};
