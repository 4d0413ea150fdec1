// Test harness: one GL compatibility context and one OpenAL device per process, log capture
// and temporary folders.
#pragma once

#include <string>
#include <vector>

namespace tamber_test {

void CaptureLogLine(const char* line);

// Makes the process's hidden SDL2 window with an OpenGL compatibility context current and
// initialises GLEW, once. Returns false (after printing why) when there is no display.
bool EnsureGlContext();
// Opens the default OpenAL device (ALSOFT_DRIVERS=null in tests) and makes a context
// current, once.
bool EnsureAlContext();
// Both of the above.
bool EnsureDevices();

// Captures every engine_log line while alive (nesting restores the previous sink).
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& Lines() const;
  // True when some captured line contains the text.
  bool Contains(const std::string& text) const;
  size_t Count(const std::string& text) const;
  std::string All() const;
  void Clear();

private:
  friend void CaptureLogLine(const char* line);
  std::vector<std::string> lines_;
  LogCapture* previous_capture_;
  void* previous_log_;
};

// A fresh folder under the system's temporary directory, removed with its contents.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }  // ends with '/'
  // Writes a file (creating folders on the way) and returns its full path.
  std::string Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

private:
  std::string path_;
};

// The bytes of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// The repository's folder (for gamedata/ and fixtures).
std::string SourceDir();

// Copies the repository's gamedata/ into destination (created), leaving out what the engine
// and the game write there at run time (screenshots, import caches, derived maps), so tests
// start from the committed data even after the game ran in the repository (the OpenArena data
// the README unpacks into gamedata/oa/ is left out too).
void CopyGamedata(const std::string& destination);

}  // namespace tamber_test
