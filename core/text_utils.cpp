#include "core/text_utils.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    std::snprintf(output, capacity, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(output, nullptr) == value) return;
  }
}

namespace {

// TinyXML parses, visits and frees recursively, so a deeply nested document would overflow
// the stack. Tags are counted ahead of parsing; comments, CDATA, processing instructions,
// declarations and quoted attribute values are skipped.
bool XmlNestingWithin(const std::string& text, int limit) {
  int depth = 0;
  const size_t n = text.size();
  auto skip_past = [&](size_t from, const char* end) {
    const size_t at = text.find(end, from);
    return at == std::string::npos ? n : at + std::strlen(end);
  };
  size_t i = 0;
  while (i < n) {
    if (text[i] != '<') {
      const void* next = std::memchr(text.data() + i, '<', n - i);
      i = next ? size_t(static_cast<const char*>(next) - text.data()) : n;
      continue;
    }
    if (text.compare(i, 4, "<!--") == 0) {
      i = skip_past(i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skip_past(i + 9, "]]>");
    } else if (text.compare(i, 2, "<?") == 0) {
      i = skip_past(i + 2, "?>");
    } else if (text.compare(i, 2, "<!") == 0) {
      i = skip_past(i + 2, ">");
    } else if (text.compare(i, 2, "</") == 0) {
      if (depth > 0) --depth;
      i = skip_past(i + 2, ">");
    } else {
      // An opening tag: find its end outside quotes; "/>" closes it at once.
      size_t j = i + 1;
      char quote = 0;
      bool self_closing = false;
      for (; j < n; ++j) {
        const char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          self_closing = text[j - 1] == '/';
          break;
        }
      }
      if (!self_closing && ++depth > limit) return false;
      i = j + 1;
    }
  }
  return true;
}

}  // namespace

bool LoadXmlFromMemory(TiXmlDocument& doc, const char* buffer, size_t length, int encoding) {
  doc.Clear();
  doc.ClearError();
  if (!buffer && length) return false;
  // The copy gets its NUL and single LF line ends.
  std::string copy;
  copy.reserve(length);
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
  if (encoding < TIXML_ENCODING_UNKNOWN || encoding > TIXML_ENCODING_LEGACY) encoding = TIXML_ENCODING_UNKNOWN;
  if (!XmlNestingWithin(copy, kMaxXmlNesting)) {
    doc.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, static_cast<TiXmlEncoding>(encoding));
    return false;
  }
  doc.Parse(copy.c_str(), nullptr, static_cast<TiXmlEncoding>(encoding));
  return !doc.Error();
}
