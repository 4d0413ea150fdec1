/*
 * Runs outside programs through posix_spawnp and keeps each one's pid and label. Each Run first
 * reaps the processes that have ended, blocking at the front of the list when the pool is full,
 * and only then starts the new one. WaitAll blocks on every process and then clears the list.
 */
#include "core/process_pool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "core/log.h"

extern char** environ;

bool _process_pool::Reap(const Process& process, bool block) {
  int status = 0;
  pid_t result;
  do {
    // With WNOHANG, waitpid returns 0 while the child still runs. A wait cut short by a signal
    // (EINTR) is retried.
    result = waitpid(process.pid, &status, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return false;
  // Any other error, such as no such child, leaves nothing to wait for, so the entry counts as
  // ended and is dropped.
  if (result < 0) return true;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    engine_log("!warning: %s failed (exit code %d).\n", process.label.c_str(), WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    engine_log("!warning: %s failed (signal %d).\n", process.label.c_str(), WTERMSIG(status));
  return true;
}

bool _process_pool::Run(const std::vector<std::string>& argv, const char* label) {
  engine_log(".info: num apps: %d.", static_cast<int>(processes_.size()));
  const bool full = limit > 0 && processes_.size() >= limit;
  for (size_t i = 0; i < processes_.size();) {
    if (Reap(processes_[i], full && i == 0))
      processes_.erase(processes_.begin() + static_cast<long>(i));
    else
      ++i;
  }
  if (argv.empty()) return false;

  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the call; the array must end in nullptr for
  // posix_spawnp.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, descriptor 0 is reopened on /dev/null and every descriptor from 3 up is closed.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    engine_log("!warning: CreateProcess failed (%d).", error);
    return false;
  }
  processes_.push_back({pid, label ? label : argv[0]});
  return true;
}

void _process_pool::WaitAll() {
  for (const Process& p : processes_) Reap(p, true);
  processes_.clear();
}
