/*
 * Sets up the process's shared GL and OpenAL contexts, captures engine log lines, and manages
 * scratch folders and copies of the game data for tests. The two Ensure functions create their
 * context on the first call only and keep it for the rest of the process. A LogCapture swaps
 * engine_log for CaptureLog, which formats each message and appends it to the innermost live
 * capture. TempDir makes a unique folder and deletes it with its contents on destruction.
 * CopyGamedata walks the repository's gamedata tree and copies only the files IsRunTimeOutput does
 * not claim.
 */
#include "support/harness.h"

#include <GL/glew.h>
#include <AL/al.h>
#include <AL/alc.h>
#include <SDL2/SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"

namespace tamber_test {

namespace {

// Process-wide handles set by the Ensure functions below and not released anywhere in this file;
// they stay null when setup failed.
SDL_Window* window = nullptr;
SDL_GLContext gl_context = nullptr;
ALCdevice* al_device = nullptr;
ALCcontext* al_context = nullptr;

// The innermost live LogCapture; each capture saves the previous one and restores it on
// destruction, so nested captures must end in reverse order.
LogCapture* current_capture = nullptr;

}  // namespace

// Declared outside the anonymous namespace so that it matches the friend declaration in
// LogCapture, which lets it reach lines_.
void CaptureLogLine(const char* line);

namespace {

// Sink installed in engine_log while a capture lives; vsnprintf cuts messages at 8191 characters.
void CaptureLog(const char* format, ...) {
  // With no capture active, the message is dropped without being formatted.
  if (!current_capture) return;
  char buffer[8192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  CaptureLogLine(buffer);
}

}  // namespace

void CaptureLogLine(const char* line) {
  if (current_capture) current_capture->lines_.push_back(line);
}

bool EnsureGlContext() {
  // tried makes setup run once per process: a failed first attempt is not repeated, and later
  // calls only report whether the context exists.
  static bool tried = false;
  if (tried) return gl_context != nullptr;
  tried = true;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
    return false;
  }
  // These attributes must be set before the window and context are created, because SDL reads them
  // at creation time.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // The window stays hidden; it exists only to own the GL context.
  window = SDL_CreateWindow("tamber test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                            SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window) {
    std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
    return false;
  }
  gl_context = SDL_GL_CreateContext(window);
  if (!gl_context) {
    std::fprintf(stderr, "SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    return false;
  }
  SDL_GL_MakeCurrent(window, gl_context);
  // Makes GLEW load entry points even when the driver's extension string does not list them.
  glewExperimental = GL_TRUE;
  GLenum err = glewInit();
  if (err != GLEW_OK) {
    std::fprintf(stderr, "glewInit failed: %s\n", reinterpret_cast<const char*>(glewGetErrorString(err)));
  }
  // Drains any error flags left by setup, so the first glGetError a test makes reports only that
  // test's own calls.
  while (glGetError() != GL_NO_ERROR) {
  }
  return true;
}

bool EnsureAlContext() {
  static bool tried = false;
  if (tried) return al_context != nullptr;
  tried = true;
  // A null name opens the default device.
  al_device = alcOpenDevice(nullptr);
  if (!al_device) {
    std::fprintf(stderr, "alcOpenDevice failed\n");
    return false;
  }
  al_context = alcCreateContext(al_device, nullptr);
  if (!al_context || !alcMakeContextCurrent(al_context)) {
    std::fprintf(stderr, "OpenAL context failed\n");
    return false;
  }
  return true;
}

bool EnsureDevices() {
  // Both setups are attempted even when the first fails, so each one prints its own reason.
  bool gl = EnsureGlContext();
  bool al = EnsureAlContext();
  return gl && al;
}

// Saves the current capture and sink before replacing both; the old sink is kept as void* and cast
// back in the destructor.
LogCapture::LogCapture() : previous_capture_(current_capture), previous_log_(reinterpret_cast<void*>(engine_log)) {
  current_capture = this;
  engine_log = CaptureLog;
}

LogCapture::~LogCapture() {
  current_capture = previous_capture_;
  engine_log = reinterpret_cast<EngineLogFunction>(previous_log_);
}

const std::vector<std::string>& LogCapture::Lines() const { return lines_; }

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

// Counts matching lines, not occurrences: a line that holds text twice adds one.
size_t LogCapture::Count(const std::string& text) const {
  size_t n = 0;
  for (const auto& line : lines_)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

std::string LogCapture::All() const {
  std::string all;
  for (const auto& line : lines_) {
    all += line;
    // Adds a newline only after lines that lack one, so the lines "a\n" and "b" give "a\nb\n".
    if (all.empty() || all.back() != '\n') all += '\n';
  }
  return all;
}

void LogCapture::Clear() { lines_.clear(); }

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in a writable, NUL-terminated buffer; tests cannot
  // continue without the folder, so failure aborts.
  std::string pattern = (std::filesystem::temp_directory_path() / "tamber_test_XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data())) std::abort();
  path_ = std::string(buffer.data()) + "/";
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(full.parent_path());
  // Default open mode truncates, so writing to an existing file replaces its contents.
  std::ofstream out(full, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full.string();
}

std::string TempDir::Read(const std::string& relative) const {
  return ReadWholeFile((std::filesystem::path(path_) / relative).string());
}

bool TempDir::Exists(const std::string& relative) const {
  return std::filesystem::exists(std::filesystem::path(path_) / relative);
}

namespace {

// Decides by file name and first path component: "shot_1.png" and "objs/crate" are output, while
// "lightmaps/room#mesh.png" is data.
bool IsRunTimeOutput(const std::filesystem::path& relative) {
  const std::string name = relative.filename().string();
  auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
  auto ends = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
  };
  if (starts("shot_") || starts("save_") || starts("class_statistic_")) return true;
  // The first component of the relative path, or empty for an empty path.
  const std::string first = relative.begin() != relative.end() ? relative.begin()->string() : "";
  // Vertex lightmaps carry mesh names ("room#mesh"); the default scene's are data.
  if ((name.find('#') != std::string::npos && first != "lightmaps") || ends("_nrm.png")) return true;
  // Material scripts written beside imported models have no extension.
  return first == "objs" && !relative.has_extension();
}

}  // namespace

void CopyGamedata(const std::string& destination) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(SourceDir()) / "gamedata";
  // Errors land in ec and are not checked; a missing source yields an end iterator and copies
  // nothing.
  std::error_code ec;
  fs::create_directories(destination, ec);
  for (auto it = fs::recursive_directory_iterator(source, ec); it != fs::recursive_directory_iterator(); ++it) {
    // The same relative path serves both for filtering and for placing the copy.
    const fs::path relative = fs::relative(it->path(), source);
    // The OpenArena data the README unpacks there (900 MB) is the player's, not the game's.
    if (it->is_directory() && relative == "oa") {
      // Skips the whole oa subtree without descending into it.
      it.disable_recursion_pending();
      continue;
    }
    // Directories are created even when they stay empty, so the copy keeps the tree's shape.
    if (it->is_directory()) {
      fs::create_directories(fs::path(destination) / relative, ec);
    } else if (it->is_regular_file() && !IsRunTimeOutput(relative)) {
      // overwrite_existing lets a destination used before be refreshed.
      fs::copy_file(it->path(), fs::path(destination) / relative, fs::copy_options::overwrite_existing, ec);
    }
  }
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string SourceDir() {
  // The environment variable overrides the folder built into the program.
  const char* dir = std::getenv("TAMBER_SOURCE_DIR");
  return dir ? std::string(dir) : std::string(TAMBER_SOURCE_DIR_DEFAULT);
}

}  // namespace tamber_test
