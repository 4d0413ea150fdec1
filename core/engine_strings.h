// Counted strings, growable arrays and string lists: the engine's own plain containers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

// Counted string over a malloc'd, always NUL-terminated buffer. The text is never null once
// constructed (an empty string holds a one-byte buffer): without memory for it, std::bad_alloc.
class _string {
public:
  int32_t length = 0;
  char* text = nullptr;

  _string();
  _string(const char* t);
  _string(const _string& other);
  _string(_string&& other) noexcept;
  ~_string();
  _string& operator=(const _string& other);
  _string& operator=(_string&& other) noexcept;
  _string& operator=(const char* t) { Assign(t); return *this; }

  void Assign(const char* t);
  void Assign(const char* t, size_t n);  // n bytes of t (no NUL inside expected)
  void Assign(const _string& other) { Assign(other.text); }
  void Append(const char* t);
  void Append(const char* t, size_t n);
  void Append(const _string& other) { Append(other.text); }
  void AppendChar(char c) { Append(&c, 1); }
  void Concat(const _string& a, const _string& b);
  void Concat(const _string& a, const char* b);
  void Concat(const char* a, const _string& b);
  bool Equals(const _string& other) const { return Equals(other.text); }
  bool Equals(const char* t) const;
  bool Empty() const { return length == 0; }
  const char* c_str() const { return text; }
  // Keeps the first n characters.
  void Truncate(size_t n);
  // Printf-style assignment (C library formatter, any length).
  void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void AppendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // output = source + n printed with "%u".
  static void ConcatUnsigned(_string& output, const _string& source, uint32_t n);
};

bool TextEquals(const char* a, const char* b);
bool NameEquals(const char* a, const char* b);  // ASCII case-insensitive

// Growable array of plain records; grows by 10 elements, or by half its capacity once that is
// more, so a list of n appends (a count read from a file) is copied O(log n) times, not O(n).
// Growth that cannot be had (no memory, or past what a 32-bit count holds) throws
// std::bad_alloc as new does, leaving the array as it was.
template <class T>
struct _array {
  static_assert(std::is_trivially_copyable_v<T>, "_array holds plain records only");
  T* data = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;

  void Append(const T& value) {
    if (count >= capacity) {
      const uint64_t step = capacity / 2 > 10 ? capacity / 2 : 10;
      const uint64_t room = uint64_t(capacity) + step < UINT32_MAX ? uint64_t(capacity) + step : UINT32_MAX;
      if (room <= count) throw std::bad_alloc();
      void* grown = std::realloc(static_cast<void*>(data), sizeof(T) * room);
      if (!grown) throw std::bad_alloc();
      data = static_cast<T*>(grown);
      capacity = static_cast<uint32_t>(room);
    }
    std::memcpy(static_cast<void*>(&data[count]), &value, sizeof(T));
    ++count;
  }
  void Free() {
    std::free(static_cast<void*>(data));
    data = nullptr;
    capacity = 0;
    count = 0;
  }
  // Keeps the capacity; used for per-frame lists.
  void Clear() { count = 0; }
  void RemoveAt(uint32_t i) {
    if (i >= count) return;
    std::memmove(static_cast<void*>(&data[i]), &data[i + 1], sizeof(T) * (count - i - 1));
    --count;
  }
  T& operator[](uint32_t i) { return data[i]; }
  const T& operator[](uint32_t i) const { return data[i]; }
  T* begin() { return data; }
  T* end() { return data + count; }
  const T* begin() const { return data; }
  const T* end() const { return data + count; }
};

// Removes every occurrence of p, keeping the order of the others.
template <class T>
void PointerArrayRemove(_array<T*>& array, T* p) {
  _array<T*> old = array;
  array.data = nullptr;
  array.capacity = 0;
  array.count = 0;
  for (uint32_t i = 0; i < old.count; ++i)
    if (old.data[i] != p) array.Append(old.data[i]);
  old.Free();
}

// Exact-size array of plain records (mesh vertices and indices, level arrays).
template <class T>
struct _fixed_array {
  static_assert(std::is_trivially_copyable_v<T>, "_fixed_array holds plain records only");
  T* data = nullptr;
  uint32_t count = 0;

  _fixed_array() = default;
  _fixed_array(const _fixed_array& other) { Assign(other); }
  _fixed_array& operator=(const _fixed_array& other) {
    if (this != &other) Assign(other);
    return *this;
  }
  ~_fixed_array() { Free(); }

  // Frees the old buffer and allocates n zero-filled elements (std::bad_alloc, empty, without
  // the memory).
  void Resize(uint32_t n) {
    Free();
    if (n) {
      data = static_cast<T*>(std::calloc(n, sizeof(T)));
      if (!data) throw std::bad_alloc();
      count = n;
    }
  }
  void Assign(const _fixed_array& other) {
    if (this != &other) Assign(other.data, other.count);
  }
  // A copy of n records (values must not point into this array).
  void Assign(const T* values, uint32_t n) {
    Resize(n);
    if (n) std::memcpy(static_cast<void*>(data), values, sizeof(T) * n);
  }
  void Free() {
    std::free(static_cast<void*>(data));
    data = nullptr;
    count = 0;
  }
  T& operator[](uint32_t i) { return data[i]; }
  const T& operator[](uint32_t i) const { return data[i]; }
  T* begin() { return data; }
  T* end() { return data + count; }
  const T* begin() const { return data; }
  const T* end() const { return data + count; }
};

// List of strings. Room grows by doubling, so that n appends move strings O(n) times in all: a
// list read from a file (the pairs of a level entity) may hold tens of thousands.
class _string_list {
public:
  _string* items = nullptr;
  uint32_t count = 0;

  _string_list() = default;
  _string_list(const _string_list&) = delete;
  _string_list& operator=(const _string_list&) = delete;
  ~_string_list() { Free(); }
  void Append(const char* t);
  void Append(const _string& s) { Append(s.text); }
  void Free();
  _string& operator[](uint32_t i) { return items[i]; }
  const _string& operator[](uint32_t i) const { return items[i]; }

private:
  uint32_t capacity_ = 0;
};
