// File layer: "data://" paths over the registered data roots, "file://" paths as written,
// whole-file memory reads and write/append files behind one stream type.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "core/strings.h"

enum _io_mode : int32_t { IO_READ = 0, IO_WRITE = 1, IO_APPEND = 2 };

enum _io_protocol : int32_t { IO_PROTOCOL_UNDEFINED = 0, IO_PROTOCOL_DATA = 1, IO_PROTOCOL_FILE = 2 };

constexpr int kIoRootsPerProtocol = 8;

class _stream {
public:
  // Opens path with mode; test is_open before use.
  _stream(const char* path, int32_t mode);
  // Memory stream over a private copy of size bytes.
  _stream(const void* buffer, uint32_t size);
  _stream(const _stream&) = delete;
  _stream& operator=(const _stream&) = delete;
  ~_stream();

  // Returns the number of whole elements read.
  size_t Read(void* buffer, size_t element_size, size_t count);
  size_t Write(const void* buffer, size_t element_size, size_t count);
  // whence: 0 set, 1 current, 2 end (memory streams count the offset back from the end).
  int Seek(int64_t offset, int whence);
  bool Eof();
  int Error();
  int Flush();
  uint32_t Size();
  uint32_t Tell();
  void VPrintf(const char* format, va_list args);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Reads at most length-1 bytes, up to and including a newline; always NUL-terminates.
  char* Gets(char* buffer, int length);
  // Reads bytes up to and including a NUL into buffer (at most capacity bytes, always
  // terminated); returns the text length + 1.
  uint32_t ReadCString(char* buffer, uint32_t capacity);

  bool OpenPath(const char* path, int32_t mode);
  void LoadWholeFile();
  void CloseFile();
  void FreeMemory();

  // Memory-backed data (read mode): NUL-terminated, size bytes before the NUL.
  const char* Text() const { return reinterpret_cast<const char*>(data); }

  FILE* file = nullptr;
  uint8_t* data = nullptr;
  uint32_t position = 0;
  uint32_t size = 0;
  bool is_open = false;
  _string directory;  // directory part of the path passed (prefix and trailing '/' included)
  _string file_name;  // part after the last separator
  _string full_path;  // resolved path last tried
};

void StreamPrintf(_stream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Returns the rest of the path after its protocol prefix; logs undefined protocols.
const char* GetIOProtocol(const char* path, _io_protocol& protocol);
void AddIORoot(const char* prefix, const char* root);
const char* GetIORoot(const char* prefix, int index);
// Forgets every registered root (tests and tools that set up their own roots).
void ClearIORoots();

// Data paths (without "data://") of every data file opened for reading.
extern std::set<std::string> used_files;

// Resolves a path to the file-system path under which it exists as a regular file (the
// first data root that has it); false when none has it. Used to probe without opening.
bool ResolveExistingPath(const char* path, _string& resolved);

// format holds one "%u"-style conversion. Without last_existing: the first name whose file
// does not exist; with it: the last name that exists, or "" when none does.
void FindNumberedFileName(_string& output, const char* format, bool last_existing);

// Appends the names of the regular files in directory matching the glob pattern.
bool ListFiles(_string_list& output, const char* directory, const char* pattern);
