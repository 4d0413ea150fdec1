#include "core/stream.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "core/load_budget.h"
#include "core/log.h"
#include "core/text_utils.h"

std::set<std::string> used_files;

namespace {

constexpr char kDataPrefix[] = "data://";
constexpr char kFilePrefix[] = "file://";
// Length shared by both prefixes.
constexpr size_t kPrefixLength = 7;

// Entries 0..7 belong to "file://", 8..15 to "data://"; an empty entry is free.
_string io_roots[2 * kIoRootsPerProtocol];

int RootBase(_io_protocol protocol) { return protocol == IO_PROTOCOL_DATA ? kIoRootsPerProtocol : 0; }

// Scripts and data written on Windows use '\'; Linux has only '/'.
std::string NormalizeSeparators(const char* path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// True when some '/'-separated segment is "..".
bool HasParentSegment(const std::string& path) {
  // start passes the end only after the last segment, so a trailing "..", as in "a/..", is still
  // checked; "a..b" is one four-character segment and passes.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start == 2 && path.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

bool IsRegularFile(const char* path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts as one.
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Splits at the last separator ('/' or '\'): directory keeps the separator. Without a
// separator, or with it in first place, the whole path is the file name.
void SplitCallerPath(const char* path, _string& directory, _string& file_name) {
  const char* separator = std::strrchr(path, '/');
  const char* backslash = std::strrchr(path, '\\');
  // The later of the two separators wins: "maps/sub\a.lua" splits into "maps/sub\" and "a.lua";
  // "/a.lua" stays whole.
  if (backslash && (!separator || backslash > separator)) separator = backslash;
  if (!separator || separator == path) {
    directory = "";
    file_name = path;
    return;
  }
  directory.Assign(path, static_cast<size_t>(separator - path) + 1);
  file_name = separator + 1;
}

uint32_t Saturate32(int64_t value) {
  if (value < 0) return 0;
  if (value > static_cast<int64_t>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

}  // namespace

_stream::_stream(const char* path, _io_mode mode) { OpenPath(path, mode); }

_stream::_stream(const void* buffer, uint32_t byte_count) {
  is_open = true;
  memory_backed_ = true;
  // A null buffer, or a size above kMaxMemoryStreamSize, gives an empty stream that is still open.
  uint32_t copied = buffer ? byte_count : 0;
  if (copied > kMaxMemoryStreamSize) {
    engine_log("!warning: memory stream of %u bytes refused.\n", copied);
    copied = 0;
  }
  // Always one NUL after the data so Text() is safe.
  data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(copied) + 1));
  if (!data) {
    engine_log("!warning: not enough memory for a memory stream of %u bytes.\n", copied);
    return;
  }
  if (copied) std::memcpy(data, buffer, copied);
  data[copied] = 0;
  size = copied;
  // capacity_ counts data bytes only; the allocation is one byte larger for the NUL.
  capacity_ = copied;
}

_stream::~_stream() {
  CloseFile();
  FreeMemory();
}

void _stream::CloseFile() {
  if (file) {
    // Held append bytes go out first, unless the append was already refused or failed, in which
    // case they were dropped.
    if (appending_ && !write_refused_ && !write_error_) WriteHeld();
    // What is still buffered goes out now, so a write that failed is known before the file is kept.
    if (writing_ && !write_error_ && std::fflush(file) != 0) write_error_ = errno ? errno : EIO;
    // Measured before fclose, while the descriptor is still valid: it tells a still-empty file
    // made by the append, which may go, from devices and pipes, which are kept.
    struct stat st;
    const bool regular = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    const bool empty = regular && st.st_size == 0;
    if (std::fclose(file) != 0 && writing_ && !write_error_) write_error_ = errno ? errno : EIO;
    file = nullptr;
    // A file cut short, by the load's budget or by a failed write, is not left behind half
    // written: an append left nothing of its own (its bytes went in one piece or not at all), a
    // new file goes. A file the append made goes only while nobody wrote to it. Devices and
    // pipes are left alone.
    if ((write_refused_ || write_error_) && !full_path.Empty()) {
      const char* why = write_error_ ? std::strerror(write_error_) : "its load wrote all it may";
      if (!regular) {
        engine_log("!warning: %s not written: %s.\n", full_path.text, why);
      } else if (appending_ && (!made_by_append_ || !empty)) {
        if (cut_back_failed_)
          engine_log("!warning: %s not appended to (%s), and a part of it written could not be taken back.\n",
                     full_path.text, why);
        else
          engine_log("!warning: %s not appended to: %s; what it held is kept.\n", full_path.text, why);
      } else {
        std::remove(full_path.text);
        engine_log("!warning: %s not written: %s.\n", full_path.text, why);
      }
    }
  }
  // All write state is reset and the swap releases the held buffer's memory, so the same object
  // can open another path.
  std::string().swap(held_);
  write_refused_ = false;
  write_error_ = 0;
  writing_ = false;
  appending_ = false;
  made_by_append_ = false;
  cut_back_failed_ = false;
}

bool _stream::WriteHeld() {
  if (held_.empty()) return true;
  // One write puts the bytes after whatever the file holds then, other writers' appends
  // included; only a file that cannot take them all splits them.
  const int fd = fileno(file);
  const char* next = held_.data();
  size_t left = held_.size();
  off_t start = -1, end = -1;
  bool in_one_run = true;
  // write may take fewer bytes than asked, so the loop resumes after what went; EINTR retries, and
  // a write of zero bytes counts as EIO.
  while (left) {
    const ssize_t n = ::write(fd, next, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_error_ = n < 0 && errno ? errno : EIO;
      break;
    }
    const off_t after = lseek(fd, 0, SEEK_CUR);
    // Each chunk must end just after the previous chunk's end; an unknown offset or another
    // writer's bytes in between mark the run as split, and it is then not taken back.
    if (after < 0 || (end >= 0 && after - n != end)) in_one_run = false;
    if (next == held_.data()) start = after < 0 ? -1 : after - n;
    end = after;
    next += n;
    left -= static_cast<size_t>(n);
  }
  const bool wrote_some = next != held_.data();
  std::string().swap(held_);
  if (!write_error_) return true;
  if (wrote_some) {
    // Taken back only while the file still ends with them: bytes after them are someone else's.
    struct stat st;
    // Example: a 100-byte file gets 80 held bytes, the first write takes 50 and the next fails;
    // start is 100, end 150, and if the file is still 150 bytes long it is cut back to 100.
    const bool last = in_one_run && start >= 0 && fstat(fd, &st) == 0 && st.st_size == end;
    // cut_back_failed_ only chooses CloseFile's warning.
    if (!last || ftruncate(fd, start) != 0) cut_back_failed_ = true;
  }
  return false;
}

void _stream::FreeMemory() {
  std::free(data);
  data = nullptr;
  position = 0;
  size = 0;
  capacity_ = 0;
}

bool _stream::LoadWholeFile() {
  if (!file) return false;
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || st.st_size < 0) {
    engine_log("!warning: cannot measure %s.\n", full_path.text);
    CloseFile();
    is_open = false;
    return false;
  }
  const uint64_t bytes = static_cast<uint64_t>(st.st_size);
  if (bytes > kMaxMemoryStreamSize) {
    engine_log("!warning: %s is too large to load (%llu bytes).\n", full_path.text,
               static_cast<unsigned long long>(bytes));
    CloseFile();
    is_open = false;
    return false;
  }
  // One byte more for the NUL kept after the data, as in the memory constructor.
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes) + 1));
  if (!buffer) {
    engine_log("!warning: not enough memory to load %s.\n", full_path.text);
    CloseFile();
    is_open = false;
    return false;
  }
  // A file that shrank since fstat gives what is really there.
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(bytes), file);
  buffer[got] = 0;
  // The file is closed and any earlier buffer freed before the new one is installed; on the
  // failures above the stream ends closed and OpenResolved reports -1.
  CloseFile();
  FreeMemory();
  data = buffer;
  size = static_cast<uint32_t>(got);
  // size is what fread returned, capacity_ what was allocated for; a short read keeps the larger
  // capacity_.
  capacity_ = static_cast<uint32_t>(bytes);
  position = 0;
  memory_backed_ = true;
  return true;
}

// Returns 1 when open, 0 when nothing openable is at this path (OpenPath tries the next root), and
// -1 when a file was found but could not be loaded, which ends the search.
int _stream::OpenResolved(const char* resolved, const char* mode_text, int32_t mode) {
  if (mode == IO_READ) {
    // stat first: a directory fopens fine on Linux and a FIFO would block.
    if (!IsRegularFile(resolved)) return 0;
    file = std::fopen(resolved, mode_text);
    if (!file) return 0;
    struct stat st;
    // Checked again on the opened file itself, since the path may now name something other than
    // what stat saw.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
      CloseFile();
      return 0;
    }
    is_open = true;
    CountLoadRead(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size));
    return LoadWholeFile() ? 1 : -1;
  }
  // Whether an append makes the file, so an append that fails leaves none.
  struct stat before;
  // A file missing before fopen marks the append as the one that made it; CloseFile uses this to
  // decide whether it may remove the file.
  const bool existed = mode == IO_APPEND && stat(resolved, &before) == 0;
  file = std::fopen(resolved, mode_text);
  if (!file) return 0;
  appending_ = mode == IO_APPEND;
  made_by_append_ = appending_ && !existed;
  writing_ = true;
  is_open = true;
  memory_backed_ = false;
  return 1;
}

bool _stream::OpenPath(const char* path, int32_t mode) {
  CloseFile();
  FreeMemory();
  is_open = false;
  memory_backed_ = false;
  if (!path || !*path) return false;
  const char* mode_text = nullptr;
  // wb truncates an existing file at once; ab keeps its bytes and creates the file when missing.
  switch (mode) {
    case IO_READ: mode_text = "rb"; break;
    case IO_WRITE: mode_text = "wb"; break;
    case IO_APPEND: mode_text = "ab"; break;
    default: return false;
  }
  _io_protocol protocol;
  const char* rest = GetIOProtocol(path, protocol);
  if (protocol == IO_PROTOCOL_UNDEFINED) return false;
  const std::string clean = NormalizeSeparators(rest);

  int result = 0;
  if (protocol == IO_PROTOCOL_DATA) {
    if (HasParentSegment(clean)) {
      engine_log("!warning: path %s leaves its data root, refused.\n", path);
      return false;
    }
    // Roots are tried in the order they were added, and the first empty entry ends the list
    // because AddIORoot fills entries from the front; full_path is left at the last candidate
    // tried, even when none opened.
    for (int i = 0; i < kIoRootsPerProtocol && result == 0; ++i) {
      const _string& root = io_roots[RootBase(IO_PROTOCOL_DATA) + i];
      if (root.Empty()) break;
      full_path.Concat(root, clean.c_str());
      result = OpenResolved(full_path.text, mode_text, mode);
    }
  } else {
    full_path = clean.c_str();
    result = OpenResolved(full_path.text, mode_text, mode);
  }
  if (result != 1) return false;
  if (mode == IO_READ && protocol == IO_PROTOCOL_DATA) used_files.insert(clean);
  SplitCallerPath(path, directory, file_name);
  return true;
}

size_t _stream::Read(void* buffer, size_t element_size, size_t count) {
  if (!is_open) return 0;
  if (!memory_backed_) return file ? std::fread(buffer, element_size, count, file) : 0;
  if (!buffer || element_size == 0 || count == 0) return 0;
  const size_t available = size - position;
  size_t bytes;
  // A request larger than what is left, or whose byte count overflows, shrinks to whole elements:
  // with 6 bytes left, 3 elements of 4 become 1, and the 2 trailing bytes stay unread.
  if (__builtin_mul_overflow(element_size, count, &bytes) || bytes > available) {
    count = available / element_size;
    bytes = count * element_size;
  }
  if (bytes) std::memcpy(buffer, data + position, bytes);
  position += static_cast<uint32_t>(bytes);
  return count;
}

size_t _stream::Write(const void* buffer, size_t element_size, size_t count) {
  if (!is_open) return 0;
  if (!memory_backed_) {
    if (!file) return 0;
    size_t bytes;
    if (appending_) {
      // Held until the stream closes (or flushes), then written at once: an append is whole or
      // absent, and one refused or failed touches no byte of the file.
      if (write_error_) return 0;
      // Once refused, each later write of this append is refused too and the held bytes are
      // dropped, so none reach the file; a count the budget refuses is handled the same way.
      if (write_refused_ || __builtin_mul_overflow(element_size, count, &bytes) || (!buffer && bytes) ||
          !ChargeLoad(_load_cost::bytes_written, bytes)) {
        write_refused_ = true;
        std::string().swap(held_);
        return 0;
      }
      // Growing held_ may throw; that is recorded as ENOMEM and the append is abandoned like a
      // failed one.
      try {
        held_.append(static_cast<const char*>(buffer), bytes);
      } catch (const std::exception&) {
        write_error_ = ENOMEM;
        std::string().swap(held_);
        return 0;
      }
      return count;
    }
    // Plain writes keep the same refusal rule, but bytes already written stay in the file until
    // CloseFile removes it.
    if (write_refused_ || __builtin_mul_overflow(element_size, count, &bytes) ||
        !ChargeLoad(_load_cost::bytes_written, bytes)) {
      write_refused_ = true;
      return 0;
    }
    const size_t written = std::fwrite(buffer, element_size, count, file);
    if (written != count && !write_error_) write_error_ = errno ? errno : EIO;
    return written;
  }
  if (!buffer || element_size == 0 || count == 0) return 0;
  size_t bytes;
  if (__builtin_mul_overflow(element_size, count, &bytes) || bytes > kMaxMemoryStreamSize - position) {
    engine_log("!warning: memory stream write beyond %u bytes refused.\n", kMaxMemoryStreamSize);
    return 0;
  }
  const uint64_t end = static_cast<uint64_t>(position) + bytes;
  if (end > capacity_) {
    // Doubling keeps a long run of small writes linear; the NUL after the data needs one more
    // byte. On failure the old data stays as it was.
    uint64_t room = std::max<uint64_t>({end, 2 * static_cast<uint64_t>(capacity_), 64});
    // end was checked against kMaxMemoryStreamSize above, so the cap keeps room at or above end.
    room = std::min<uint64_t>(room, kMaxMemoryStreamSize);
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(data, static_cast<size_t>(room) + 1));
    if (!grown) {
      engine_log("!warning: not enough memory to grow a memory stream to %llu bytes.\n",
                 static_cast<unsigned long long>(end));
      return 0;
    }
    data = grown;
    capacity_ = static_cast<uint32_t>(room);
  }
  // A write inside the data leaves size and the NUL in place; one reaching past the end moves the
  // NUL to the new end, kept in bounds by the extra allocated byte.
  if (end > size) {
    data[end] = 0;
    size = static_cast<uint32_t>(end);
  }
  std::memcpy(data + position, buffer, bytes);
  position = static_cast<uint32_t>(end);
  return count;
}

int _stream::Seek(int64_t offset, int whence) {
  if (!is_open) return 0;
  // File streams pass offset and whence to fseeko and return its result.
  if (!memory_backed_) return file ? fseeko(file, static_cast<off_t>(offset), whence) : 0;
  int64_t base;
  int64_t delta = offset;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = position; break;
    case 2:
      // Counts back from the end.
      base = size;
      // Seek(3, 2) on 10 bytes lands at 7; negating INT64_MIN would overflow, so it becomes
      // INT64_MAX and then clamps like any large step.
      delta = offset == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -offset;
      break;
    default: return -1;
  }
  int64_t target;
  // Sums that overflow saturate, and the target is then clamped to [0, size]: a memory stream
  // never moves past its end.
  if (__builtin_add_overflow(base, delta, &target))
    target = delta > 0 ? std::numeric_limits<int64_t>::max() : 0;
  if (target < 0) target = 0;
  if (target > static_cast<int64_t>(size)) target = size;
  position = static_cast<uint32_t>(target);
  return 0;
}

bool _stream::Eof() {
  if (!is_open) return true;
  // feof turns true only after a read has hit the end, while the memory case is true as soon as
  // position reaches size.
  if (!memory_backed_) return file ? std::feof(file) != 0 : true;
  return position >= size;
}

int _stream::Error() {
  if (!is_open) return -1;
  if (!memory_backed_) return file ? std::ferror(file) : -1;
  return 0;
}

int _stream::Flush() {
  if (!is_open) return 1;
  if (!memory_backed_) {
    if (!file) return 1;
    // An append's held bytes go now: the caller learns whether they were written.
    if (appending_) return write_refused_ || write_error_ || !WriteHeld() ? EOF : 0;
    const int result = std::fflush(file);
    if (result != 0 && writing_ && !write_error_) write_error_ = errno ? errno : EIO;
    return result;
  }
  return 0;
}

uint32_t _stream::Size() {
  if (!is_open) return 0;
  if (!memory_backed_) {
    if (!file) return 0;
    if (appending_) {
      struct stat st;
      // Held bytes are not in the file yet, so they are added to its size; sizes above 32 bits
      // saturate.
      return fstat(fileno(file), &st) == 0 ? Saturate32(int64_t(st.st_size) + int64_t(held_.size())) : 0;
    }
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(file);
    fseeko(file, here, SEEK_SET);
    return Saturate32(end);
  }
  return size;
}

uint32_t _stream::Tell() {
  if (!is_open) return 0;
  // An append's next byte lands at the end, so Tell reports Size.
  if (!memory_backed_) return file ? (appending_ ? Size() : Saturate32(ftello(file))) : 0;
  return position;
}

// Most of what streams print is Lua (saves, material and probe scripts), so numbers are
// written as Lua reads them back.
void _stream::VPrintf(const char* format, va_list args) {
  if (!is_open || !format) return;
  if (!memory_backed_ && !file) return;
  va_list again;
  // The first LuaVsnprintf consumes args, so a copy is kept for the second pass.
  va_copy(again, args);
  char local[1024];
  const int n = LuaVsnprintf(local, sizeof local, format, args);
  // n at or above the buffer's size means the text did not fit; a negative n writes nothing.
  if (n >= 0 && static_cast<size_t>(n) < sizeof local) {
    // Output goes through Write, so append holding and the load's budget apply to printed text
    // too.
    Write(local, 1, static_cast<size_t>(n));
  } else if (n >= 0) {
    // Longer texts are written whole, never cut.
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (text) {
      LuaVsnprintf(text, static_cast<size_t>(n) + 1, format, again);
      Write(text, 1, static_cast<size_t>(n));
      std::free(text);
    } else {
      engine_log("!warning: not enough memory to format %d characters.\n", n);
    }
  }
  va_end(again);
}

void _stream::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(format, args);
  va_end(args);
}

char* _stream::Gets(char* buffer, int length) {
  if (!buffer || length < 1) return buffer;
  if (is_open && !memory_backed_ && file) {
    // A failed fgets leaves an empty string instead of a null return.
    if (!std::fgets(buffer, length, file)) buffer[0] = 0;
    return buffer;
  }
  int stored = 0;
  if (is_open && memory_backed_) {
    // Copies at most length - 1 bytes and stops after a newline, which is kept; a closed stream
    // gives an empty string.
    while (stored < length - 1 && position < size) {
      const char c = static_cast<char>(data[position++]);
      buffer[stored++] = c;
      if (c == '\n') break;
    }
  }
  buffer[stored] = 0;
  return buffer;
}

uint32_t _stream::ReadCString(char* buffer, uint32_t capacity) {
  uint32_t consumed = 0;
  uint32_t stored = 0;
  for (;;) {
    uint8_t c;
    if (Read(&c, 1, 1) != 1) break;
    ++consumed;
    if (c == 0) break;
    // Bytes beyond the capacity are read but dropped: "abc" plus its NUL with capacity 3 stores
    // "ab" and returns 4, the NUL counted.
    if (buffer && stored + 1 < capacity) buffer[stored++] = static_cast<char>(c);
  }
  if (buffer && capacity) buffer[stored] = 0;
  return consumed;
}

void StreamPrintf(_stream* stream, const char* format, ...) {
  if (!stream) return;
  va_list args;
  va_start(args, format);
  stream->VPrintf(format, args);
  va_end(args);
}

const char* GetIOProtocol(const char* path, _io_protocol& protocol) {
  if (!path) path = "";
  // A null path is read as empty; a match returns the text after the 7-character prefix.
  if (std::strncmp(path, kDataPrefix, kPrefixLength) == 0) {
    protocol = IO_PROTOCOL_DATA;
    return path + kPrefixLength;
  }
  if (std::strncmp(path, kFilePrefix, kPrefixLength) == 0) {
    protocol = IO_PROTOCOL_FILE;
    return path + kPrefixLength;
  }
  protocol = IO_PROTOCOL_UNDEFINED;
  // An unknown prefix returns the path unchanged.
  engine_log("!warning: io protocol undefined for %s.\n", path);
  return path;
}

void AddIORoot(const char* prefix, const char* root) {
  _io_protocol protocol;
  GetIOProtocol(prefix, protocol);
  if (protocol == IO_PROTOCOL_UNDEFINED) return;
  if (!root || !*root) return;
  const int base = RootBase(protocol);
  // The root takes the first free entry; when all are full it is dropped without a message, and a
  // duplicate is stored again.
  for (int i = 0; i < kIoRootsPerProtocol; ++i) {
    if (io_roots[base + i].Empty()) {
      io_roots[base + i] = root;
      return;
    }
  }
}

const char* GetIORoot(const char* prefix, int index) {
  _io_protocol protocol;
  GetIOProtocol(prefix, protocol);
  // An out-of-range index or unknown prefix gives an empty text.
  if (protocol == IO_PROTOCOL_UNDEFINED || index < 0 || index >= kIoRootsPerProtocol) return "";
  return io_roots[RootBase(protocol) + index].text;
}

void ClearIORoots() {
  for (_string& root : io_roots) root = "";
}

bool ResolveExistingPath(const char* path, _string& resolved) {
  if (!path || !*path) return false;
  _io_protocol protocol;
  const char* rest = GetIOProtocol(path, protocol);
  if (protocol == IO_PROTOCOL_UNDEFINED) return false;
  const std::string clean = NormalizeSeparators(rest);
  if (protocol == IO_PROTOCOL_FILE) {
    if (!IsRegularFile(clean.c_str())) return false;
    resolved = clean.c_str();
    return true;
  }
  if (HasParentSegment(clean)) {
    engine_log("!warning: path %s leaves its data root, refused.\n", path);
    return false;
  }
  _string candidate;
  for (int i = 0; i < kIoRootsPerProtocol; ++i) {
    const _string& root = io_roots[RootBase(IO_PROTOCOL_DATA) + i];
    if (root.Empty()) break;
    candidate.Concat(root, clean.c_str());
    if (IsRegularFile(candidate.text)) {
      resolved = candidate;
      return true;
    }
  }
  return false;
}

void FindNumberedFileName(_string& output, const char* format, bool last_existing) {
  output = "";
  if (!format) return;
  char name[1024];
  char previous[1024] = "";
  bool have_previous = false;
  for (uint32_t n = 0;; ++n) {
    std::snprintf(name, sizeof name, format, n);
    // A format whose names stop changing would probe for ever.
    if (have_previous && std::strcmp(name, previous) == 0) break;
    _string resolved;
    if (!ResolveExistingPath(name, resolved)) {
      // When the very first name is missing and last_existing is set, previous is still empty, so
      // the output is empty.
      output = last_existing ? previous : name;
      return;
    }
    std::memcpy(previous, name, sizeof name);
    have_previous = true;
    if (n == UINT32_MAX) break;
  }
  // Every name exists: there is no free one.
  output = last_existing ? previous : "";
}

bool ListFiles(_string_list& output, const char* directory, const char* pattern) {
  std::string joined = NormalizeSeparators(directory ? directory : "");
  joined += NormalizeSeparators(pattern ? pattern : "");
  const size_t slash = joined.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string("./") : joined.substr(0, slash + 1);
  const std::string glob = slash == std::string::npos ? joined : joined.substr(slash + 1);
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened gives no names but still true; names are appended to what
  // output already holds, without their folder.
  if (!dir) return true;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    // With flags 0, '*' also matches names starting with '.', and "." and ".." drop out as
    // non-regular files.
    if (fnmatch(glob.c_str(), entry->d_name, 0) != 0) continue;
    if (!IsRegularFile((folder + entry->d_name).c_str())) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  // Directory order differs between file systems; keep listings reproducible.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) output.Append(name.c_str());
  return true;
}

bool IsContainedDataPath(const char* path, const char* what) {
  static const char kPrefix[] = "data://";
  const char* reason = nullptr;
  // Checks the text only; the file system is not consulted.
  if (!path || std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) {
    reason = "not a data:// path";
  } else {
    const char* rest = path + sizeof kPrefix - 1;
    if (!*rest) {
      reason = "no file name";
    } else if (*rest == '/' || *rest == '\\') {
      reason = "absolute path";
    } else if (std::strstr(rest, "://")) {
      reason = "protocol inside the path";
    } else {
      // Any ".." segment, with either separator.
      for (const char* segment = rest; segment;) {
        const char* end = segment;
        while (*end && *end != '/' && *end != '\\') ++end;
        if (end - segment == 2 && segment[0] == '.' && segment[1] == '.') {
          reason = "leaves its data root";
          break;
        }
        segment = *end ? end + 1 : nullptr;
      }
    }
  }
  if (!reason) return true;
  engine_log("!warning: %s %s refused: %s.\n", what, path ? path : "", reason);
  return false;
}
