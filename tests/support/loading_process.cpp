/*
 * Supports save round-trip tests: it reruns this test binary in a child process and gathers
 * evidence from logs and saves. RunLoadingProcess builds the argument list and environment as
 * owned strings, then passes char* views of them to posix_spawn with stdout redirected to a file.
 * It polls the child until it exits or a deadline passes. LoadComplaints and FirstDifference turn
 * captured log lines and two save texts into messages for assertions.
 */
#include "support/loading_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "support/engine.h"
#include "support/harness.h"

// The parent's environment, which is copied into the child's.
extern char** environ;

namespace tamber_test {

int RunLoadingProcess(const std::string& filter, const char* from_variable, const char* result_variable,
                      const std::string& result_folder) {
  // /proc/self/exe resolves to this test binary, so the child runs the same tests, narrowed by the
  // filter.
  std::vector<std::string> argv = {std::filesystem::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=" + filter};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(std::string(from_variable) + "=" + DataRoot());
  env.push_back(std::string(result_variable) + "=" + result_folder);
  std::vector<char*> args, envp;
  // These pointers point into argv and env, which must stay alive and unchanged until posix_spawn
  // returns.
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string output = result_folder + "output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout is redirected, and output.txt is truncated first; stderr stays shared with the
  // parent.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -2;
  // Polls every 20 ms with WNOHANG, for up to 120 seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    // A child ended by a signal reports 128.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  // The blocking waitpid reaps the killed child.
  waitpid(pid, nullptr, 0);
  return -1;
}

std::string LoadComplaints(const LogCapture& log) {
  // A line is kept when it contains any of these words; break keeps a line that matches several
  // words from being added more than once.
  static const char* const kWords[] = {"error",     "invalid argument", "does not take", "taken",
                                       "skipped",   "negative",         "conflicts",     "not found",
                                       "node class expected"};
  std::string found;
  for (const std::string& line : log.Lines())
    for (const char* word : kWords)
      if (line.find(word) != std::string::npos) {
        found += line;
        break;
      }
  return found;
}

std::string FirstDifference(const std::string& first, const std::string& second) {
  if (first == second) return "";
  std::istringstream a(first), b(second);
  std::string la, lb;
  int number = 1;
  while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++number;
  return "the saves differ at line " + std::to_string(number) + ":\n  " + la + "\n  " + lb;
}

}  // namespace tamber_test
