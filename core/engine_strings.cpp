/*
 * Implements _string, a heap-owned NUL-terminated text with its length, and _string_list, a
 * growing array of them. Every buffer comes from TextBuffer, which throws std::bad_alloc instead
 * of returning null, so a live _string always has readable text. Format and Append build the new
 * buffer before freeing the old one, so a source that points into the string itself is still read
 * whole.
 */
#include "core/engine_strings.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <strings.h>
#include <utility>

namespace {

// A buffer for n bytes of text and its NUL; a length an int32_t cannot count is no text either.
char* TextBuffer(size_t n) {
  // Refusing lengths of INT32_MAX and above keeps every size countable by the int32_t length, and
  // n + 1 cannot wrap.
  char* p = n < size_t(INT32_MAX) ? static_cast<char*>(std::malloc(n + 1)) : nullptr;
  if (!p) throw std::bad_alloc();
  return p;
}

char* DuplicateText(const char* t, size_t n) {
  char* p = TextBuffer(n);
  if (n) std::memcpy(p, t, n);
  p[n] = 0;
  return p;
}

}  // namespace

_string::_string() : length(0), text(DuplicateText("", 0)) {}

_string::_string(const char* t) {
  size_t n = t ? std::strlen(t) : 0;
  text = DuplicateText(t, n);
  length = static_cast<int32_t>(n);
}

_string::_string(const _string& other)
    : length(other.length), text(DuplicateText(other.text, static_cast<size_t>(other.length))) {}

_string::_string(_string&& other) noexcept : length(other.length), text(other.text) {
  other.length = 0;
  // The moved-from string gets a fresh empty buffer, so its text stays readable.
  other.text = DuplicateText("", 0);
}

_string::~_string() {
  std::free(text);
  text = nullptr;
  length = 0;
}

_string& _string::operator=(const _string& other) {
  if (this != &other) Assign(other.text, static_cast<size_t>(other.length));
  return *this;
}

_string& _string::operator=(_string&& other) noexcept {
  // The old buffer goes to other, which frees it when it is destroyed.
  if (this != &other) std::swap(text, other.text), std::swap(length, other.length);
  return *this;
}

void _string::Assign(const char* t) { Assign(t, t ? std::strlen(t) : 0); }

void _string::Assign(const char* t, size_t n) {
  // t may point into our own buffer.
  char* p = DuplicateText(t, n);
  std::free(text);
  text = p;
  length = static_cast<int32_t>(n);
}

void _string::Append(const char* t) { Append(t, t ? std::strlen(t) : 0); }

void _string::Append(const char* t, size_t n) {
  size_t old = text ? std::strlen(text) : 0;
  char* p = TextBuffer(old + n);
  if (old) std::memcpy(p, text, old);
  if (n) std::memcpy(p + old, t, n);
  p[old + n] = 0;
  std::free(text);
  text = p;
  length = static_cast<int32_t>(old + n);
}

void _string::Concat(const _string& a, const _string& b) {
  // b is copied first because it may be this very string: Assign would free its buffer before
  // Append reads it.
  _string copy_b(b);
  Assign(a.text, static_cast<size_t>(a.length));
  Append(copy_b.text, static_cast<size_t>(copy_b.length));
}

void _string::Concat(const _string& a, const char* b) {
  _string copy_b(b);
  Assign(a.text, static_cast<size_t>(a.length));
  Append(copy_b);
}

void _string::Concat(const char* a, const _string& b) {
  _string copy_b(b);
  Assign(a);
  Append(copy_b);
}

bool _string::Equals(const char* t) const { return std::strcmp(text, t) == 0; }

void _string::Truncate(size_t n) {
  // Only shortens: a larger n leaves the string as it is, and the buffer keeps its size.
  if (n < static_cast<size_t>(length)) {
    text[n] = 0;
    length = static_cast<int32_t>(n);
  }
}

namespace {

// The whole expansion, however long, in a malloc'd buffer; n receives its length.
char* FormatToHeap(const char* fmt, va_list args, size_t& n) {
  va_list copy;
  va_copy(copy, args);
  // A first pass with no buffer counts the expansion; the copy leaves args unread for the second
  // pass.
  int length = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // A negative result, an encoding error, gives empty text.
  n = length > 0 ? static_cast<size_t>(length) : 0;
  char* p = TextBuffer(n);
  if (length > 0)
    std::vsnprintf(p, n + 1, fmt, args);
  else
    p[0] = 0;
  return p;
}

}  // namespace

void _string::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  size_t n = 0;
  char* p = FormatToHeap(fmt, args, n);
  va_end(args);
  std::free(text);
  text = p;
  length = static_cast<int32_t>(n);
}

void _string::AppendFormat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  size_t n = 0;
  char* p = FormatToHeap(fmt, args, n);
  va_end(args);
  Append(p, n);
  std::free(p);
}

void _string::ConcatUnsigned(_string& output, const _string& source, uint32_t n) {
  char digits[16];
  // Sixteen bytes hold the ten digits of any uint32_t and the NUL; for example, 4294967295 has ten
  // digits.
  std::snprintf(digits, sizeof digits, "%u", n);
  output.Concat(source, digits);
}

bool TextEquals(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool NameEquals(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

void _string_list::Append(const char* t) {
  if (count == capacity_) {
    if (capacity_ == UINT32_MAX) throw std::bad_alloc();
    // Capacity doubles as 0, 4, 8, 16 and so on, and is clamped to UINT32_MAX once doubling would
    // pass it.
    const uint32_t room = capacity_ == 0 ? 4 : capacity_ < UINT32_MAX / 2 ? 2 * capacity_ : UINT32_MAX;
    _string* grown = new _string[room];
    // Moving swaps each buffer into the new array, whose empty strings go to the old array for
    // delete[].
    for (uint32_t i = 0; i < count; ++i) grown[i] = std::move(items[i]);
    delete[] items;
    items = grown;
    capacity_ = room;
  }
  items[count].Assign(t);
  ++count;
}

void _string_list::Free() {
  delete[] items;
  items = nullptr;
  count = 0;
  capacity_ = 0;
}
