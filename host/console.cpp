#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/platform.h"

_console console;

namespace {

constexpr size_t kLineLimit = kConsoleCommandSize - 1;
// Reads in one poll at most, so that a flood of empty lines cannot hold a frame up.
constexpr int kReadsPerPoll = 256;

void Refuse(_console& c, std::string message) { c.queue.push_back({std::move(message), true}); }

void RefuseLength(_console& c, size_t length) {
  char message[128];
  std::snprintf(message, sizeof message, "!error: console line of %zu bytes refused, the limit is %zu.\n", length,
                kLineLimit);
  Refuse(c, message);
}

void EndLine(_console& c) {
  if (c.refusing) {
    RefuseLength(c, c.refused_length);
  } else {
    if (!c.line.empty() && c.line.back() == '\r') c.line.pop_back();
    if (c.line.size() > kLineLimit) {
      RefuseLength(c, c.line.size());
    } else if (c.line.find('\0') != std::string::npos) {
      Refuse(c, "!error: console line with a NUL byte refused.\n");
    } else if (!c.line.empty()) {
      c.queue.push_back({std::move(c.line), false});
    }
  }
  c.line.clear();
  c.refusing = false;
  c.refused_length = 0;
}

bool QueueFull(const _console& c) { return c.queue.size() >= kConsoleQueueLines; }

// Splits the unread bytes into lines until they are used up or the queue is full.
void Split(_console& c) {
  size_t i = 0;
  while (i < c.unread.size() && !QueueFull(c)) {
    const char ch = c.unread[i++];
    if (ch == '\n') {
      EndLine(c);
    } else if (c.refusing) {
      ++c.refused_length;
    } else if (c.line.size() <= kLineLimit) {
      // One byte over the limit is kept for a '\r' that the newline may still strip.
      c.line.push_back(ch);
    } else {
      c.refusing = true;
      c.refused_length = c.line.size() + 1;
      c.line.clear();
    }
  }
  c.unread.erase(0, i);
}

// The input has ended: a last line without a newline still counts as complete.
void EndInput(_console& c) {
  if (!c.line.empty() || c.refusing) EndLine(c);
  c.fd = -1;
}

}  // namespace

bool OpenConsole(_console& c, int fd, FILE* output) {
  CloseConsole(c);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return false;
  const bool terminal = isatty(fd) != 0;
  if (!terminal && !S_ISFIFO(info.st_mode)) return false;
  c.open = true;
  c.fd = fd;
  c.output = output;
  c.terminal = terminal;
  return true;
}

bool CreateConsoleWindow() { return OpenConsole(console, STDIN_FILENO, stdout); }

void PollConsole(_console& c) {
  if (!c.open) return;
  Split(c);
  if (c.fd < 0 || !c.unread.empty()) return;
  // A background job that reads its terminal is stopped by SIGTTIN: leave the terminal alone
  // until the game is in the foreground again.
  if (c.terminal) {
    const pid_t foreground = tcgetpgrp(c.fd);
    if (foreground != -1 && foreground != getpgrp()) return;
  }
  char buffer[4096];
  for (int reads = 0; reads < kReadsPerPoll && !QueueFull(c); ++reads) {
    pollfd request{c.fd, POLLIN, 0};
    const int ready = poll(&request, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    if (request.revents & POLLNVAL) {
      EndInput(c);
      return;
    }
    const ssize_t count = read(c.fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      EndInput(c);
      return;
    }
    if (count == 0) {
      EndInput(c);
      return;
    }
    c.unread.append(buffer, static_cast<size_t>(count));
    Split(c);
  }
}

const char* TakeConsoleCommand(_console& c) {
  PollConsole(c);
  while (!c.queue.empty() && c.queue.front().refused) {
    if (c.output) {
      std::fputs(c.queue.front().text.c_str(), c.output);
      std::fflush(c.output);
    }
    c.queue.pop_front();
  }
  if (c.queue.empty()) return nullptr;
  c.taken = std::move(c.queue.front().text);
  c.queue.pop_front();
  return c.taken.c_str();
}

const char* TakeConsoleCommand() { return TakeConsoleCommand(console); }

void ShowConsoleResult(_console& c, const char* text) {
  if (!c.open || !c.output) return;
  const char* shown = text ? text : "";
  std::fputs(shown, c.output);
  const size_t length = std::strlen(shown);
  if (length == 0 || shown[length - 1] != '\n') std::fputc('\n', c.output);
  std::fflush(c.output);
}

void ShowConsoleResult(const char* text) { ShowConsoleResult(console, text); }

void CloseConsole(_console& c) {
  c.open = false;
  c.fd = -1;
  c.output = nullptr;
  c.terminal = false;
  c.unread.clear();
  c.line.clear();
  c.refusing = false;
  c.refused_length = 0;
  c.queue.clear();
  c.taken.clear();
}
