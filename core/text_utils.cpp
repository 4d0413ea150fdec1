#include "core/text_utils.h"

#include <tinyxml.h>

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace {

// The last '/', else the last '\', else null.
const char* LastSeparator(const char* text) {
  const char* slash = std::strrchr(text, '/');
  return slash ? slash : std::strrchr(text, '\\');
}

// The '.' that starts the extension: the last one inside the file name part, so a dot
// in a folder name ("v1.2/box", "../box") is never taken for one.
const char* ExtensionDot(const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (!dot) return nullptr;
  const char* slash = std::strrchr(path, '/');
  const char* backslash = std::strrchr(path, '\\');
  if ((slash && slash > dot) || (backslash && backslash > dot)) return nullptr;
  return dot;
}

}  // namespace

bool SplitPath(_string& directory, _string& file, const char* path) {
  const _string copy(path ? path : "");  // path may be one of the outputs
  const char* separator = LastSeparator(copy.text);
  if (!separator || separator == copy.text) {
    file.Assign(copy);
    return false;
  }
  const size_t split = static_cast<size_t>(separator - copy.text) + 1;
  directory.Assign(copy.text, split);
  file.Assign(copy.text + split);
  return true;
}

const char* FileNamePart(const char* text) {
  if (!text) return text;
  const char* separator = LastSeparator(text);
  return separator ? separator + 1 : text;
}

const char* LastPathPart(const char* path) {
  const char* start = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') start = p + 1;
  return start;
}

std::string NextBufferedLine(const char* text, size_t size, size_t& at, size_t buffer_size) {
  size_t end = at;
  while (end < size && end - at < buffer_size - 1 && text[end] != '\n') ++end;
  if (end < size && text[end] == '\n' && end - at < buffer_size - 1) ++end;
  std::string line(text + at, end - at);
  at = end;
  const size_t nul = line.find('\0');
  if (nul != std::string::npos) line.resize(nul);
  return line;
}

bool HasExtension(const char* path, const char* extension) {
  if (!path || !extension) return false;
  const char* dot = ExtensionDot(path);
  return dot && std::strcmp(dot + 1, extension) == 0;
}

void StripExtension(_string& path) {
  if (const char* dot = ExtensionDot(path.text)) path.Truncate(static_cast<size_t>(dot - path.text));
}

void ReplaceExtension(_string& path, const char* extension) {
  const _string copy(extension ? extension : "");  // extension may point into path
  StripExtension(path);
  path.AppendChar('.');
  path.Append(copy);
}

bool InsertBeforeLast(_string& text, const char* insert, char separator) {
  const char* last = std::strrchr(text.text, separator);
  if (!last || separator == '\0' || last[1] == '\0') return false;
  const size_t at = static_cast<size_t>(last - text.text);
  std::string result(text.text, at);
  result += insert ? insert : "";
  result += last;
  text.Assign(result.c_str(), result.size());
  return true;
}

void SplitString(const char* text, _string_list& output, char separator) {
  if (!text) text = "";
  const char* end = text + std::strlen(text);
  // Walk backwards so the last part is appended first.
  const char* part_end = end;
  for (const char* p = end; p > text; --p) {
    if (p[-1] == separator) {
      _string part;
      part.Assign(p, static_cast<size_t>(part_end - p));
      output.Append(part);
      part_end = p - 1;
    }
  }
  _string first;
  first.Assign(text, static_cast<size_t>(part_end - text));
  output.Append(first);
}

void EscapeNewlines(_string& text) {
  if (!std::strchr(text.text, '\n')) return;
  std::string result;
  for (const char* p = text.text; *p; ++p) {
    if (*p == '\n')
      result += "\\n";
    else
      result += *p;
  }
  text.Assign(result.c_str(), result.size());
}

void NormalizeSlashes(_string& output, const char* input) {
  std::string result(input ? input : "");
  for (size_t i = 0; i < result.size(); ++i) {
    if (result[i] != '\\') continue;
    if (i + 1 < result.size() && result[i + 1] == 'n')
      ++i;  // a Lua "\n" escape stays
    else
      result[i] = '/';
  }
  output.Assign(result.c_str(), result.size());
}

int ReadQuotedToken(char* output, size_t capacity, const char* text) {
  // Only the first 1025 characters are examined.
  constexpr int kExamined = 1025;
  size_t written = 0;
  int result = 0;
  if (text) {
    int i = 0;
    while (i < kExamined && text[i] && text[i] != '"') ++i;
    if (i < kExamined && text[i] == '"') {
      for (++i; i < kExamined && text[i]; ++i) {
        if (text[i] == '"') {
          result = i + 1;
          break;
        }
        if (written + 1 < capacity) output[written++] = text[i];
      }
    }
  }
  if (capacity) output[written] = '\0';
  return result;
}

void EscapeLuaString(_string& output, const char* text) {
  EscapeLuaString(output, text, text ? std::strlen(text) : 0);
}

void EscapeLuaString(_string& output, const char* text, size_t length) {
  std::string result;
  const unsigned char* end = reinterpret_cast<const unsigned char*>(text) + length;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p != end; ++p) {
    const unsigned char c = *p;
    if (c == '"' || c == '\\') {
      result += '\\';
      result += static_cast<char>(c);
    } else if (c == '\n') {
      // Same meaning as %q's backslash-newline, but the saved line stays one line.
      result += "\\n";
    } else if (c < 32 || c == 127) {
      // Three digits when a digit follows, so the escape cannot swallow it.
      char code[8];
      const bool digit_follows = p + 1 != end && p[1] >= '0' && p[1] <= '9';
      std::snprintf(code, sizeof code, digit_follows ? "\\%03d" : "\\%d", c);
      result += code;
    } else {
      result += static_cast<char>(c);
    }
  }
  output.Assign(result.c_str(), result.size());
}

void FormatFloatExactly(char* output, size_t capacity, float value) {
  for (int digits = 6; digits <= 9; ++digits) {
    LuaSnprintf(output, capacity, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(output, nullptr) == value) return;
  }
}

namespace {

// Where LuaVsnprintf's pieces go: as much as fits, the length of all of it counted.
struct _format_sink {
  char* output;
  size_t capacity;
  size_t length = 0;

  char* At() const { return length < capacity ? output + length : nullptr; }
  size_t Room() const { return length < capacity ? capacity - length : 0; }
  void Put(const char* text, size_t n) {
    if (length < capacity) std::memcpy(output + length, text, std::min(n, capacity - length));
    length += n;
  }
  void Printed(int n) {
    if (n > 0) length += static_cast<size_t>(n);
  }
};

// One conversion, with the width and precision arguments of its stars before the value.
template <class T>
void PutConversion(_format_sink& sink, const char* spec, const int* stars, int star_count, T value) {
  switch (star_count) {
    case 0: sink.Printed(std::snprintf(sink.At(), sink.Room(), spec, value)); break;
    case 1: sink.Printed(std::snprintf(sink.At(), sink.Room(), spec, stars[0], value)); break;
    default: sink.Printed(std::snprintf(sink.At(), sink.Room(), spec, stars[0], stars[1], value)); break;
  }
}

// Whether Lua, reading the text (strtod), gives back the value; a value that a float holds
// exactly comes from a float, and the engine keeps what it reads as a float.
bool ReadsBack(const char* text, double value) {
  const double read = std::strtod(text, nullptr);
  const bool single = std::fabs(value) <= FLT_MAX && static_cast<double>(static_cast<float>(value)) == value;
  return single ? static_cast<float>(read) == static_cast<float>(value) : read == value;
}

// A conversion without a precision of its own writes a text that reads back as the value: its
// own text when that does, else "%.Ng" with the fewest N that does (9 digits hold any float,
// 17 any double). Round values keep the conversion's text.
void PutExactFloat(_format_sink& sink, const char* spec, size_t spec_length, const int* stars, int star_count,
                   double value) {
  char text[128];
  _format_sink trial{text, sizeof text};
  PutConversion(trial, spec, stars, star_count, value);
  if (trial.length < sizeof text && ReadsBack(text, value)) {
    sink.Put(text, trial.length);
    return;
  }
  // Flags and width stay; the length modifier and the conversion give way to ".*g".
  std::string exact(spec, spec_length - 1);
  while (exact.size() > 1 && std::strchr("hlLqjzZt", exact.back())) exact.pop_back();
  exact += std::isupper(static_cast<unsigned char>(spec[spec_length - 1])) ? ".*G" : ".*g";
  for (int digits = 1; digits <= 17; ++digits) {
    trial.length = 0;
    if (star_count == 0)
      trial.Printed(std::snprintf(text, sizeof text, exact.c_str(), digits, value));
    else
      trial.Printed(std::snprintf(text, sizeof text, exact.c_str(), stars[0], digits, value));
    if (trial.length < sizeof text && ReadsBack(text, value)) break;
  }
  if (trial.length < sizeof text) {
    sink.Put(text, trial.length);
  } else {
    PutConversion(sink, spec, stars, star_count, value);
  }
}

template <class T>
void PutFloat(_format_sink& sink, const char* spec, size_t spec_length, const int* stars, int star_count, T value) {
  if (std::isnan(value)) {
    sink.Put("0/0", 3);
  } else if (std::isinf(value)) {
    value < 0 ? sink.Put("-1/0", 4) : sink.Put("1/0", 3);
  } else if constexpr (std::is_same_v<T, double>) {
    // A precision given is a rounding asked for.
    if (std::memchr(spec, '.', spec_length))
      PutConversion(sink, spec, stars, star_count, value);
    else
      PutExactFloat(sink, spec, spec_length, stars, star_count, value);
  } else {
    PutConversion(sink, spec, stars, star_count, value);
  }
}

}  // namespace

int LuaVsnprintf(char* output, size_t capacity, const char* format, va_list args) {
  _format_sink sink{output, capacity};
  va_list ap;
  va_copy(ap, args);
  for (const char* p = format; p && *p;) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      const size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
      sink.Put(p, n);
      p += n;
      continue;
    }
    const char* start = p++;
    int stars[2];
    int star_count = 0;
    while (*p && std::strchr("-+ #0'", *p)) ++p;
    if (*p == '*') {
      stars[star_count++] = va_arg(ap, int);
      ++p;
    }
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        stars[star_count++] = va_arg(ap, int);
        ++p;
      }
      while (*p >= '0' && *p <= '9') ++p;
    }
    // Length: 'H' for hh, 'q' for ll.
    char length = 0;
    if ((p[0] == 'h' || p[0] == 'l') && p[1] == p[0]) {
      length = p[0] == 'h' ? 'H' : 'q';
      p += 2;
    } else if (*p && std::strchr("hlLqjzZt", *p)) {
      length = *p == 'Z' ? 'z' : *p;
      ++p;
    }
    const char conversion = *p;
    char spec[64];
    const size_t spec_length = static_cast<size_t>(p - start) + (conversion ? 1 : 0);
    if (!conversion || spec_length >= sizeof spec) break;  // cut off by the end, or no printf conversion
    ++p;
    std::memcpy(spec, start, spec_length);
    spec[spec_length] = '\0';
    switch (conversion) {
      case '%':
        sink.Put("%", 1);
        break;
      case 'd': case 'i':
        switch (length) {
          case 'l': PutConversion(sink, spec, stars, star_count, va_arg(ap, long)); break;
          case 'q': case 'L': PutConversion(sink, spec, stars, star_count, va_arg(ap, long long)); break;
          case 'j': PutConversion(sink, spec, stars, star_count, va_arg(ap, intmax_t)); break;
          case 'z': PutConversion(sink, spec, stars, star_count, va_arg(ap, ssize_t)); break;
          case 't': PutConversion(sink, spec, stars, star_count, va_arg(ap, ptrdiff_t)); break;
          default: PutConversion(sink, spec, stars, star_count, va_arg(ap, int)); break;
        }
        break;
      case 'o': case 'u': case 'x': case 'X':
        switch (length) {
          case 'l': PutConversion(sink, spec, stars, star_count, va_arg(ap, unsigned long)); break;
          case 'q': case 'L': PutConversion(sink, spec, stars, star_count, va_arg(ap, unsigned long long)); break;
          case 'j': PutConversion(sink, spec, stars, star_count, va_arg(ap, uintmax_t)); break;
          case 'z': PutConversion(sink, spec, stars, star_count, va_arg(ap, size_t)); break;
          case 't': PutConversion(sink, spec, stars, star_count, va_arg(ap, ptrdiff_t)); break;
          default: PutConversion(sink, spec, stars, star_count, va_arg(ap, unsigned)); break;
        }
        break;
      case 'c':
        PutConversion(sink, spec, stars, star_count, va_arg(ap, int));
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (length == 'L')
          PutFloat(sink, spec, spec_length, stars, star_count, va_arg(ap, long double));
        else
          PutFloat(sink, spec, spec_length, stars, star_count, va_arg(ap, double));
        break;
      case 's':
        if (length == 'l')
          PutConversion(sink, spec, stars, star_count, va_arg(ap, const wchar_t*));
        else
          PutConversion(sink, spec, stars, star_count, va_arg(ap, const char*));
        break;
      case 'p':
        PutConversion(sink, spec, stars, star_count, va_arg(ap, const void*));
        break;
      case 'n':
        (void)va_arg(ap, void*);  // nothing is written through it
        break;
      default:
        sink.Put(spec, spec_length);
        break;
    }
  }
  va_end(ap);
  if (capacity > 0) output[std::min(sink.length, capacity - 1)] = '\0';
  return static_cast<int>(std::min<size_t>(sink.length, INT_MAX));
}

int LuaSnprintf(char* output, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = LuaVsnprintf(output, capacity, format, args);
  va_end(args);
  return n;
}

namespace {

// TinyXML parses, visits and frees recursively, so a deeply nested document would overflow the
// stack; and it compares each attribute of a start tag with all before it. Both are counted
// ahead of parsing by walking the text as TinyXML's own parse does, without recursion and
// without keeping what it reads. Nodes that hold no elements are read by TinyXML's own parses,
// so each ends where the parser ends it; names, blanks, texts and attribute values, which make
// the most of a document, are stepped over a byte at a time by tables of TinyXML's own
// character tests, and the rare byte that steps otherwise (a reference, a UTF-8 lead byte, a
// byte-order mark) by TinyXML's own step.
struct TinyXmlSteps : TiXmlBase {
  using TiXmlBase::GetChar;
  using TiXmlBase::IsAlpha;
  using TiXmlBase::IsAlphaNum;
  using TiXmlBase::IsWhiteSpace;
  using TiXmlBase::SkipWhiteSpace;
  using TiXmlBase::StringEqual;
};
using Steps = TinyXmlSteps;

enum class XmlNodeKind { kNone, kDeclaration, kComment, kCdata, kUnknown, kElement };

// A node that holds no elements, read by TinyXML's parse of its kind. A declaration also gives
// the encoding TiXmlDocument::Parse takes from it.
const char* ParseXmlLeaf(XmlNodeKind kind, const char* p, TiXmlEncoding encoding, TiXmlEncoding* declared) {
  switch (kind) {
    case XmlNodeKind::kDeclaration: {
      TiXmlDeclaration declaration;
      p = declaration.Parse(p, nullptr, encoding);
      const char* named = declaration.Encoding();
      if (declared)
        *declared = !*named || Steps::StringEqual(named, "UTF-8", true, TIXML_ENCODING_UNKNOWN) ||
                            Steps::StringEqual(named, "UTF8", true, TIXML_ENCODING_UNKNOWN)
                        ? TIXML_ENCODING_UTF8
                        : TIXML_ENCODING_LEGACY;
      return p;
    }
    case XmlNodeKind::kComment: {
      TiXmlComment comment;
      return comment.Parse(p, nullptr, encoding);
    }
    case XmlNodeKind::kCdata: {
      TiXmlText text("");
      text.SetCDATA(true);
      return text.Parse(p, nullptr, encoding);
    }
    default: {
      TiXmlUnknown unknown;
      return unknown.Parse(p, nullptr, encoding);
    }
  }
}

// What TiXmlDocument::Parse builds from a text: the deepest nesting of elements and the most
// attributes of a start tag, counted until a limit is passed (where the count stops).
class XmlCounter {
public:
  int deepest = 0;
  int most_attributes = 0;
  const char* passed_at = nullptr;  // the start of the element that passed a limit
  bool too_deep = false;

  XmlCounter(TiXmlEncoding encoding, int depth_limit, int attribute_limit)
      : encoding_(encoding), depth_limit_(depth_limit), attribute_limit_(attribute_limit) {
    const bool condensed = TiXmlBase::IsWhiteSpaceCondensed();
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      blank_[b] = b != 0 && Steps::IsWhiteSpace(char(byte));
      for (int e = 0; e < 3; ++e) {
        const auto encoding_e = static_cast<TiXmlEncoding>(e);
        name_start_[e][b] = b != 0 && (Steps::IsAlpha(byte, encoding_e) || b == '_');
        name_char_[e][b] = b != 0 && (Steps::IsAlphaNum(byte, encoding_e) || b == '_' || b == '-' || b == '.' ||
                                      b == ':');
      }
      // Bytes that a text or a quoted value steps over alone: not the end of the document, not
      // a reference, not a UTF-8 lead byte (unless white space, which the condensing reading of
      // texts steps over before it asks what character it is). The caller tests the byte that
      // ends the text ('<' or the quote).
      const bool ends = b == 0 || b == '&';
      const bool alone = TiXmlBase::utf8ByteTable[b] == 1;
      plain_text_[0][b] = !ends;
      plain_text_[1][b] = !ends && (alone || (condensed && blank_[b]));
      plain_value_[0][b] = !ends;
      plain_value_[1][b] = !ends && alone;
    }
  }

  void Document(const char* p) {
    if (!p || !*p) return;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (encoding_ == TIXML_ENCODING_UNKNOWN && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
      encoding_ = TIXML_ENCODING_UTF8;
    p = Blanks(p);
    while (p && *p) {
      const XmlNodeKind kind = Identify(p);
      if (kind == XmlNodeKind::kNone) break;
      if (kind == XmlNodeKind::kElement) {
        p = Element(p);
      } else {
        TiXmlEncoding declared = encoding_;
        p = ParseXmlLeaf(kind, p, encoding_, &declared);
        if (encoding_ == TIXML_ENCODING_UNKNOWN && kind == XmlNodeKind::kDeclaration) encoding_ = declared;
      }
      p = Blanks(p);
    }
  }

private:
  TiXmlEncoding encoding_;
  int depth_limit_, attribute_limit_;
  bool blank_[256];           // IsWhiteSpace
  bool name_start_[3][256];   // [encoding][byte]: what ReadName and Identify take to start a name
  bool name_char_[3][256];    // and what ReadName goes on with
  bool plain_text_[2][256];   // [UTF-8][byte]
  bool plain_value_[2][256];
  // The names of the start tag's attributes so far, where they lie in the text.
  std::vector<std::string_view> names_;
  std::unordered_set<std::string_view> name_set_;  // the same, once they are many

  int EncodingIndex() const { return encoding_ == TIXML_ENCODING_UTF8 ? 1 : encoding_ == TIXML_ENCODING_LEGACY ? 2 : 0; }

  // SkipWhiteSpace: a UTF-8 byte-order mark is TinyXML's to skip.
  const char* Blanks(const char* p) const {
    if (!p) return nullptr;
    while (blank_[static_cast<unsigned char>(*p)]) ++p;
    if (encoding_ == TIXML_ENCODING_UTF8 && static_cast<unsigned char>(*p) == 0xEF)
      return Steps::SkipWhiteSpace(p, encoding_);
    return p;
  }

  // ReadName; name is where the name lies in the text.
  const char* ReadName(const char* p, std::string_view& name) const {
    const int e = EncodingIndex();
    if (!p || !name_start_[e][static_cast<unsigned char>(*p)]) return nullptr;
    const char* start = p;
    while (name_char_[e][static_cast<unsigned char>(*p)]) ++p;
    name = std::string_view(start, size_t(p - start));
    return p;
  }

  // TiXmlNode::Identify, without making the node. Only "<?" can start a declaration and only
  // "<!" a comment, CDATA or the unknown node it names.
  XmlNodeKind Identify(const char* p) const {
    p = Blanks(p);
    if (!p || *p != '<') return XmlNodeKind::kNone;
    if (p[1] != '?' && p[1] != '!')
      return name_start_[EncodingIndex()][static_cast<unsigned char>(p[1])] ? XmlNodeKind::kElement
                                                                             : XmlNodeKind::kUnknown;
    if (Steps::StringEqual(p, "<?xml", true, encoding_)) return XmlNodeKind::kDeclaration;
    if (Steps::StringEqual(p, "<!--", false, encoding_)) return XmlNodeKind::kComment;
    if (Steps::StringEqual(p, "<![CDATA[", false, encoding_)) return XmlNodeKind::kCdata;
    if (Steps::StringEqual(p, "<!", false, encoding_)) return XmlNodeKind::kUnknown;
    return XmlNodeKind::kUnknown;
  }

  // ReadText without keeping the text: up to the end byte and past it; null where the
  // document ends there.
  const char* SkipUntil(const char* p, char end, const bool (&plain)[2][256]) const {
    const bool* alone = plain[encoding_ == TIXML_ENCODING_UTF8];
    while (p && *p && *p != end) {
      if (alone[static_cast<unsigned char>(*p)]) {
        ++p;
        continue;
      }
      char value[4];
      int length;
      p = Steps::GetChar(p, value, &length, encoding_);
    }
    return p && *p && p[1] ? p + 1 : nullptr;
  }

  // TiXmlText::Parse of a text that is not CDATA: up to the '<' that ends it.
  const char* SkipText(const char* p) const {
    if (TiXmlBase::IsWhiteSpaceCondensed()) p = Blanks(p);
    p = SkipUntil(p, '<', plain_text_);
    return p ? p - 1 : nullptr;
  }

  // TiXmlAttribute::Parse from p (past white space) without keeping the value; name is where
  // its name lies. The form writers use (name, '=', quoted value) is read here, any other by
  // TinyXML's own parse, whose name is that ReadName reads where it starts.
  const char* SkipAttribute(const char* p, std::string_view& name) const {
    const char* after_name = ReadName(p, name);
    if (after_name && after_name[0] == '=' && (after_name[1] == '"' || after_name[1] == '\''))
      return SkipUntil(after_name + 2, after_name[1], plain_value_);
    TiXmlAttribute attribute;
    const char* end = attribute.Parse(p, nullptr, encoding_);
    name = std::string_view(p, attribute.NameTStr().size());
    return end;
  }

  // False when the start tag already has an attribute of that name (TinyXML refuses it).
  bool NewName(std::string_view name) {
    constexpr size_t kScanned = 16;
    if (names_.size() < kScanned) {
      if (std::find(names_.begin(), names_.end(), name) != names_.end()) return false;
      names_.push_back(name);
      if (names_.size() == kScanned) name_set_.insert(names_.begin(), names_.end());
      return true;
    }
    return name_set_.insert(name).second;
  }

  // TiXmlElement::Parse and ReadValue with the names of the open elements on a stack.
  // Null where the parse fails (which ends TinyXML's whole parse) or a limit is passed.
  const char* Element(const char* p) {
    std::vector<std::string_view> open;
    bool starts = true;  // p begins an element; else p follows a child of the innermost one
    for (;;) {
      if (starts) {
        const int depth = static_cast<int>(open.size()) + 1;
        deepest = std::max(deepest, depth);
        if (depth > depth_limit_) {
          passed_at = p;
          too_deep = true;
          return nullptr;
        }
        std::string_view name;
        bool empty = false;
        p = StartTag(p, name, empty);
        if (!p) return nullptr;
        if (!empty)
          open.push_back(name);
        else if (open.empty())
          return p;
      }
      starts = false;
      const char* with_white_space = p;
      p = Blanks(p);
      while (p && *p) {
        if (*p != '<') {
          p = SkipText(TiXmlBase::IsWhiteSpaceCondensed() ? p : with_white_space);
        } else if (p[1] == '/') {
          break;
        } else {
          const XmlNodeKind kind = Identify(p);
          if (kind == XmlNodeKind::kElement) {
            starts = true;
            break;
          }
          p = ParseXmlLeaf(kind, p, encoding_, nullptr);
        }
        with_white_space = p;
        p = Blanks(p);
      }
      if (starts) continue;
      // "</name", blanks, '>'. A name holds no zero byte: comparing up to its length is
      // TinyXML's StringEqual.
      if (!p || !*p) return nullptr;
      const std::string_view name = open.back();
      if (p[0] != '<' || p[1] != '/' || std::strncmp(p + 2, name.data(), name.size()) != 0) return nullptr;
      p = Blanks(p + 2 + name.size());
      if (!p || *p != '>') return nullptr;
      ++p;
      open.pop_back();
      if (open.empty()) return p;
    }
  }

  // The start tag up to its '>' (empty set for "/>"); name is where the element's name lies.
  const char* StartTag(const char* p, std::string_view& name, bool& empty) {
    const char* start = p;
    p = Blanks(p);
    if (!p || *p != '<') return nullptr;
    p = ReadName(Blanks(p + 1), name);
    if (!p || !*p) return nullptr;
    names_.clear();
    name_set_.clear();
    int attributes = 0;
    while (p && *p) {
      p = Blanks(p);
      if (!p || !*p) return nullptr;
      if (*p == '/') {
        ++p;
        if (*p != '>') return nullptr;
        empty = true;
        return p + 1;
      }
      if (*p == '>') return p + 1;
      most_attributes = std::max(most_attributes, ++attributes);
      if (attributes > attribute_limit_) {
        passed_at = start;
        return nullptr;
      }
      std::string_view attribute_name;
      p = SkipAttribute(p, attribute_name);
      if (!p || !*p) return nullptr;
      if (!NewName(attribute_name)) return nullptr;
    }
    empty = true;
    return p;
  }
};

TiXmlEncoding KnownEncoding(int encoding) {
  return encoding < TIXML_ENCODING_UNKNOWN || encoding > TIXML_ENCODING_LEGACY ? TIXML_ENCODING_UNKNOWN
                                                                                : static_cast<TiXmlEncoding>(encoding);
}

// The text TinyXML parses: CR LF and lone CR become LF; three zero bytes follow the end, where a
// UTF-8 lead byte just before it sends TinyXML's text reading (and this count's).
std::string XmlParseCopy(const char* buffer, size_t length) {
  std::string copy;
  copy.reserve(length + 3);
  for (size_t i = 0; i < length;) {
    const void* cr = std::memchr(buffer + i, '\r', length - i);
    const size_t run_end = cr ? size_t(static_cast<const char*>(cr) - buffer) : length;
    copy.append(buffer + i, run_end - i);
    i = run_end;
    if (i < length) {
      copy += '\n';
      i += (i + 1 < length && buffer[i + 1] == '\n') ? 2 : 1;
    }
  }
  copy.append(3, '\0');
  return copy;
}

}  // namespace

int XmlElementDepth(const char* buffer, size_t length, int encoding, int limit) {
  if (!buffer) return 0;
  const std::string copy = XmlParseCopy(buffer, length);
  XmlCounter counter(KnownEncoding(encoding), limit, INT_MAX);
  counter.Document(copy.c_str());
  return counter.deepest;
}

bool LoadXmlFromMemory(TiXmlDocument& doc, const char* buffer, size_t length, int encoding,
                       _xml_refusal* refusal) {
  doc.Clear();
  doc.ClearError();
  if (refusal) *refusal = _xml_refusal();
  if (!buffer && length) return false;
  const std::string copy = XmlParseCopy(buffer, length);
  const TiXmlEncoding known = KnownEncoding(encoding);
  XmlCounter counter(known, kMaxXmlNesting, kMaxXmlAttributes);
  counter.Document(copy.c_str());
  if (counter.passed_at) {
    doc.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, known);
    if (refusal) {
      if (counter.too_deep)
        refusal->reason.Format("elements nested deeper than %d", kMaxXmlNesting);
      else
        refusal->reason.Format("a start tag of more than %d attributes", kMaxXmlAttributes);
      refusal->row = 1 + static_cast<int>(std::count(copy.c_str(), counter.passed_at, '\n'));
    }
    return false;
  }
  doc.Parse(copy.c_str(), nullptr, known);
  return !doc.Error();
}
