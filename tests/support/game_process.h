// The game program as end-to-end tests run it: spawned in a folder of its own with a given
// environment, its standard input a pipe the test types Lua lines into, its standard output
// gathered all the time, its keys pressed with xdotool.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamber_test {

// Pointers to the texts, then a null one: an argument or environment vector.
std::vector<char*> ArgumentPointers(std::vector<std::string>& texts);

// Runs a program to its end, in folder when it is not empty. Fills output with what it printed
// on standard output (and standard error too with errors_too; else that is dropped). Returns
// the waitpid status, or -1 when it could not start.
int RunProgram(std::vector<std::string> argv, const std::string& folder = "", std::string* output = nullptr,
               bool errors_too = false);

std::vector<std::string> SplitLines(const std::string& text);

class GameProcess {
public:
  // program is resolved in folder when relative; standard error goes to folder + "stderr.txt".
  GameProcess(const std::string& program, const std::string& folder, std::vector<std::string> environment);
  // Closes the input and kills the game when it has not ended.
  ~GameProcess();
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  int Input() const { return input_; }
  // Writes the text to the game's standard input; true when all of it went.
  bool Write(const std::string& text);
  void CloseInput();
  // Everything printed so far.
  std::string Output();
  bool OutputClosed() const { return output_closed_; }
  // Stops or resumes the game (SIGSTOP, SIGCONT).
  void Pause(bool paused);
  // The exit status (128 + the signal when one ended it), or -1 when it still runs after the
  // timeout.
  int WaitForExit(std::chrono::steady_clock::duration timeout);
  // The game's window, found by its process and title; 0 when none came within the timeout.
  unsigned long Window(std::chrono::steady_clock::duration timeout);
  // Focuses the window and holds the keys down; KeysUp lets them go in the reverse order.
  void KeysDown(const std::vector<std::string>& keys, std::chrono::steady_clock::duration timeout);
  void KeysUp(const std::vector<std::string>& keys);

private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
  std::atomic<bool> output_closed_{false};
  unsigned long window_ = 0;
};

}  // namespace tamber_test
