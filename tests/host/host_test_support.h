// Helpers shared by the host layer tests: standard output capture and a render window with an
// empty event queue.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "host/platform.h"

namespace host_test {

// Sends file descriptor 1 to a temporary file while alive.
class StdoutCapture {
public:
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() { Finish(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Restores standard output and returns what was written meanwhile.
  std::string Finish() {
    if (saved_ < 0) return text_;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    std::rewind(file_);
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, count);
    std::fclose(file_);
    return text_;
  }

private:
  FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

// A windowed render window for one test, destroyed with it.
class TestWindow {
public:
  explicit TestWindow(int width = 320, int height = 240, bool fullscreen = false) {
    settings.width = width;
    settings.height = height;
    settings.fullscreen = fullscreen;
    window = CreateRenderWindow(settings, ok);
    if (ok) {
      SDL_PumpEvents();
      SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
  }
  ~TestWindow() { DestroyRenderWindow(window); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Queues an event as SDL's own event pump would.
  void Push(SDL_Event event) {
    if (event.type == SDL_WINDOWEVENT) event.window.windowID = window.window_id;
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) event.key.windowID = window.window_id;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }
  void PushWindowEvent(Uint8 kind, int data1 = 0, int data2 = 0) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = kind;
    event.window.data1 = data1;
    event.window.data2 = data2;
    Push(event);
  }

  _window_settings settings;
  _render_window window;
  bool ok = false;
};

}  // namespace host_test
