// File layer: "data://" paths over the registered data roots, "file://" paths as written,
// whole-file memory reads and write/append files behind one stream type.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "core/engine_strings.h"

enum _io_mode : int32_t { IO_READ = 0, IO_WRITE = 1, IO_APPEND = 2 };

enum _io_protocol : int32_t { IO_PROTOCOL_UNDEFINED = 0, IO_PROTOCOL_DATA = 1, IO_PROTOCOL_FILE = 2 };

constexpr int kIoRootsPerProtocol = 8;

// Largest memory stream: size + 1 (the NUL after the data) must still fit in 32 bits.
constexpr uint32_t kMaxMemoryStreamSize = 0xFFFFFFFEu;

// A stream is backed by a C library file (write and append), by memory (files opened for
// reading are loaded whole; memory streams), or by nothing when it did not open. Every
// operation on a stream that did not open does nothing and returns the values noted below.
class _stream {
public:
  // Opens path with mode; test is_open before use.
  _stream(const char* path, _io_mode mode);
  // Memory stream over a private copy of size bytes (null or 0 gives an empty stream).
  _stream(const void* buffer, uint32_t size);
  // A char buffer with an integer would otherwise pick the path constructor (or a path with
  // an int mode the memory one): pass an _io_mode, or cast memory to const void*.
  _stream(const char*, int) = delete;
  _stream(const _stream&) = delete;
  _stream& operator=(const _stream&) = delete;
  ~_stream();

  // Returns the number of whole elements read (not open: 0).
  size_t Read(void* buffer, size_t element_size, size_t count);
  // Returns the number of elements written (not open: 0).
  size_t Write(const void* buffer, size_t element_size, size_t count);
  // whence: 0 set, 1 current, 2 end (memory streams count the offset back from the end and
  // clamp the position into the data). Returns 0 (not open: 0).
  int Seek(int64_t offset, int whence);
  // True when no byte remains (not open: true).
  bool Eof();
  int Error();   // not open: -1
  int Flush();   // not open: 1
  uint32_t Size();  // not open: 0
  uint32_t Tell();  // not open: 0
  void VPrintf(const char* format, va_list args);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Reads at most length-1 bytes, up to and including a newline; always NUL-terminates
  // (length >= 1) and returns buffer, also when nothing was read.
  char* Gets(char* buffer, int length);
  // Reads bytes up to and including a NUL; stores at most capacity - 1 of them and always
  // terminates the buffer (capacity >= 1). A longer text is still consumed whole so the stream
  // stays in step. Returns the bytes consumed: the text length + 1, or the text length when
  // the data ended before a NUL.
  uint32_t ReadCString(char* buffer, uint32_t capacity);

  bool OpenPath(const char* path, int32_t mode);
  // Loads the open file into memory (with a NUL after the last byte), closes it and turns
  // the stream into a memory stream. False (stream closed, logged) when it cannot be loaded.
  bool LoadWholeFile();
  void CloseFile();
  void FreeMemory();

  // Memory-backed data (read mode): NUL-terminated, size bytes before the NUL.
  const char* Text() const { return reinterpret_cast<const char*>(data); }
  // Bytes a memory stream holds room for (the NUL after them not counted); writes grow it
  // geometrically, so writing n bytes moves the data O(log n) times.
  uint32_t Capacity() const { return capacity_; }

  FILE* file = nullptr;
  uint8_t* data = nullptr;
  uint32_t position = 0;
  uint32_t size = 0;
  bool is_open = false;
  _string directory;  // directory part of the path passed (prefix and trailing '/' included)
  _string file_name;  // part after the last separator
  _string full_path;  // resolved path last tried

private:
  bool memory_backed_ = false;
  bool write_refused_ = false;  // the load's budget refused a write: the file goes at close
  bool appending_ = false;      // opened to append: bytes are held and written whole at once
  bool made_by_append_ = false; // the append made the file: an append that fails leaves none
  std::string held_;            // an append's bytes not written yet
  bool writing_ = false;        // opened to write or append
  int write_error_ = 0;         // errno of the first write that failed: the file goes at close
  uint32_t capacity_ = 0;
  // 1 opened, 0 not there (try the next root), -1 there but refused (stop searching).
  int OpenResolved(const char* resolved, const char* mode_text, int32_t mode);
  // Writes the held bytes of an append at the file's end in one piece; a write that fails
  // partway takes its own bytes back while nobody wrote after them. False when they failed.
  bool WriteHeld();
  bool cut_back_failed_ = false;  // an append that failed left some of its bytes behind
};

void StreamPrintf(_stream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Returns the rest of the path after its protocol prefix (only a prefix at the start counts);
// logs undefined protocols and returns the whole path for them.
const char* GetIOProtocol(const char* path, _io_protocol& protocol);
// Registers root under the prefix's protocol in the first free entry; an empty root leaves
// the entry free.
void AddIORoot(const char* prefix, const char* root);
// Root index of the prefix's protocol ("" when unset or out of range).
const char* GetIORoot(const char* prefix, int index);
// True when path is a "data://" path that stays inside its data root: no ".." segment, no
// leading separator, no protocol inside. what names the use in the log line of a refusal.
bool IsContainedDataPath(const char* path, const char* what);
// Forgets every registered root (tests and tools that set up their own roots).
void ClearIORoots();

// Data paths (without "data://", '/' separators) of every data file opened for reading.
extern std::set<std::string> used_files;

// Resolves a path to the file-system path under which it exists as a regular file (the
// first data root that has it); false when none has it. Probes without opening, so nothing
// is loaded and used_files does not change.
bool ResolveExistingPath(const char* path, _string& resolved);

// format holds one "%u"-style conversion. Without last_existing: the first name whose file
// does not exist; with it: the last name that exists, or "" when none does.
void FindNumberedFileName(_string& output, const char* format, bool last_existing);

// Appends the names (sorted, without folder) of the regular files matching directory +
// pattern, the pattern being a glob over the last path element. Returns true.
bool ListFiles(_string_list& output, const char* directory, const char* pattern);
