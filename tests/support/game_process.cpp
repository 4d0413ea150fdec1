/*
 * Runs programs as child processes through posix_spawn and connects their standard streams to
 * pipes. RunProgram runs a command to its end, reading the pipe until end of file before it reaps
 * the child. GameProcess keeps the write end of the game's standard input for Write, while a
 * reader thread appends standard output to output_ under mutex_ until end of file and then sets
 * output_closed_. WaitForExit polls waitpid and joins the reader once the game is reaped; the
 * destructor closes the input, kills a game not yet reaped and joins. Window, KeysDown and KeysUp
 * call xdotool through RunProgram.
 */
#include "support/game_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

extern char** environ;

namespace tamber_test {

using Clock = std::chrono::steady_clock;

// The pointers point into the strings' own buffers, so texts must outlive the result and stay
// unchanged while it is used.
std::vector<char*> ArgumentPointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int RunProgram(std::vector<std::string> argv, const std::string& folder, std::string* output, bool errors_too) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (errors_too)
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The child gets no copy of the read end; only the parent reads the pipe.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> args = ArgumentPointers(argv);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading, or read would never return 0 while the
  // parent itself still holds a writer.
  close(out[1]);
  std::string text;
  char buffer[4096];
  // Reads until end of file, which comes once every holder of the write end has closed it; the
  // loop is skipped when the spawn failed.
  for (ssize_t count; spawned == 0 && (count = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(count));
  close(out[0]);
  int status = -1;
  // status stays -1 when nothing was spawned, so the result tells a start failure apart.
  if (spawned == 0) waitpid(pid, &status, 0);
  if (output) *output = text;
  return status;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

GameProcess::GameProcess(const std::string& program, const std::string& folder,
                         std::vector<std::string> environment) {
  int in[2], out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // Plain concatenation, so folder needs its trailing separator: "run/" gives "run/stderr.txt".
  const std::string errors = folder + "stderr.txt";
  // File actions run in the order they were added, so this path is opened before the chdir below
  // and is resolved from the test's working directory.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> argv = {program};
  std::vector<char*> args = ArgumentPointers(argv);
  std::vector<char*> envp = ArgumentPointers(environment);
  // On failure the reader thread below still starts; with out[1] closed it sees end of file at
  // once.
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's pipe ends so that CloseInput gives the game end of file on its
  // input and the game's exit gives the reader end of file.
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  // The game must never block on a full pipe: a reader drains it all the time.
  reader_ = std::thread([this, fd = out[0]] {
    char buffer[4096];
    for (ssize_t count; (count = read(fd, buffer, sizeof buffer)) > 0;) {
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    // Set after the descriptor is closed; it is atomic because OutputClosed reads it without the
    // mutex.
    output_closed_ = true;
  });
}

// The input is closed first so the game can see end of file; the kill happens only while the game
// is unreaped, and the join follows it so the reader can reach end of file.
GameProcess::~GameProcess() {
  CloseInput();
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
}

bool GameProcess::Write(const std::string& text) {
  // One write call: a partial write counts as a failure and is not retried.
  return input_ >= 0 && write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void GameProcess::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

std::string GameProcess::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

void GameProcess::Pause(bool paused) {
  if (pid_ > 0 && !exited_) kill(pid_, paused ? SIGSTOP : SIGCONT);
}

// Polls every 20 ms. For example, a game ended by SIGKILL (signal 9) gives 128 + 9 = 137, and a
// normal exit gives its own code.
int GameProcess::WaitForExit(Clock::duration timeout) {
  const auto end = Clock::now() + timeout;
  while (pid_ > 0 && Clock::now() < end) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      if (reader_.joinable()) reader_.join();
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// The result is cached in window_. strtoul takes the first number xdotool printed, so with several
// matches the first line wins; empty output gives 0, and the search is retried every 50 ms.
unsigned long GameProcess::Window(Clock::duration timeout) {
  const auto end = Clock::now() + timeout;
  while (!window_ && pid_ > 0 && Clock::now() < end) {
    std::string found;
    RunProgram({"xdotool", "search", "--pid", std::to_string(pid_), "--name", "tamber game"}, "", &found);
    window_ = std::strtoul(found.c_str(), nullptr, 10);
    if (!window_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return window_;
}

void GameProcess::KeysDown(const std::vector<std::string>& keys, Clock::duration timeout) {
  // Waits up to timeout for the window and focuses it, so the key presses reach the game.
  RunProgram({"xdotool", "windowfocus", "--sync", std::to_string(Window(timeout))});
  for (const std::string& key : keys) RunProgram({"xdotool", "keydown", key});
}

void GameProcess::KeysUp(const std::vector<std::string>& keys) {
  // Released in reverse order: for {"ctrl", "a"}, "a" goes up before "ctrl".
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) RunProgram({"xdotool", "keyup", *it});
}

}  // namespace tamber_test
