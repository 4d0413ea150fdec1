// FBX node-tree reader. Binary: records of end offset, property count, property-list length
// and name, their properties, then nested records closed by a null record. ASCII: "Name:"
// keys followed by comma-separated values and an optional brace block of child nodes; arrays
// are written "*N { a: v, v, ... }". Every length and offset is checked before it is used.
#include "import/fbx_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr char kBinaryMagic[] = "Kaydara FBX Binary  ";  // followed by NUL, 0x1A, 0x00
// The 27 header bytes are the 20 bytes of this text, the three marker bytes at 20 to 22 that
// ReadFbxDocument checks, and a 4-byte version at 23.
constexpr size_t kBinaryHeader = 27;
// zlib cannot pack better than about 1032 to 1: a larger unpacked size is a lie.
constexpr uint64_t kMaxInflateRatio = 1032;
// No array unpacks to more than this (the largest models hold a few million values).
constexpr uint64_t kMaxArrayBytes = uint64_t(1) << 28;
// What the compressed arrays of one file may unpack to together (raw ones are bounded by the
// file): real files unpack to about twice their size, so a floor for small files and 16 times
// the size, never more than 512 MB.
constexpr uint64_t kUnpackedFloorBytes = uint64_t(64) << 20;
// Combined in FbxUnpackedBudget: a 10 MB file may unpack 64 + 160 = 224 MB, while a 40 MB file
// would reach 704 MB and is held to the 512 MB cap.
constexpr uint64_t kUnpackedPerFileByte = 16;
constexpr uint64_t kMaxUnpackedBytes = uint64_t(512) << 20;

// memcpy lets p sit at any byte offset in the file, with no alignment needed for T.
template <class T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// One reader serves one file: the 25- or 13-byte headers chosen by version, the first error
// message, and one unpack budget that every compressed array of the file draws from.
class _binary_reader {
public:
  // Versions from 7500 store the three header fields as 64-bit values. The budget is fixed from
  // the whole file's size, and unpacked_left_ starts full and only shrinks.
  _binary_reader(const uint8_t* data, size_t size, uint32_t version, std::string& error)
      : data_(data), wide_(version >= 7500), error_(error), budget_(FbxUnpackedBudget(size)), unpacked_left_(budget_) {}

  // Records from at until a null record or the end; the last record must end exactly at end.
  bool ReadList(size_t& at, size_t end, std::vector<std::unique_ptr<_fbx_node>>& out, uint32_t depth) {
    // Depth is checked on entry, so a chain of records each holding one child is refused at depth
    // 65 before it can recurse further.
    if (depth > kMaxFbxDepth) return Fail("nodes nested too deep");
    // Three offset or count fields of 8 or 4 bytes, then one byte for the name length.
    const size_t header = wide_ ? 25 : 13;
    while (at < end) {
      // Inside a record, fewer bytes than a header after the last child means the record is
      // broken. At the top level they are accepted as the end of the data.
      if (end - at < header) {
        // The top level may end in a footer shorter than a record header.
        if (depth == 0) return true;
        return Fail("record header past its parent");
      }
      const uint8_t* h = data_ + at;
      // record_end is an absolute offset into the data, not a length, which is why it is compared
      // with at and end directly.
      const uint64_t record_end = wide_ ? Load<uint64_t>(h) : Load<uint32_t>(h);
      const uint64_t property_count = wide_ ? Load<uint64_t>(h + 8) : Load<uint32_t>(h + 4);
      const uint64_t property_bytes = wide_ ? Load<uint64_t>(h + 16) : Load<uint32_t>(h + 8);
      const uint8_t name_length = h[header - 1];
      // A header of all zeros closes the list. Any bytes after it up to the parent's end are
      // skipped, because the parent resumes at its own record_end.
      if (record_end == 0 && property_count == 0 && property_bytes == 0 && name_length == 0) {
        at += header;  // null record: the list ends
        return true;
      }
      // The record must at least hold its own header and must not reach past its parent. This
      // keeps record_end within size, so the cast to size_t below loses nothing.
      if (record_end < at + header || record_end > end) return Fail("record end outside its parent");
      const size_t record_limit = size_t(record_end);
      size_t p = at + header;
      // Each length is compared with the bytes remaining rather than added to p, so a huge length
      // cannot wrap the sum.
      if (name_length > record_limit - p) return Fail("record name past its end");
      auto node = std::make_unique<_fbx_node>();
      node->name.assign(reinterpret_cast<const char*>(data_ + p), name_length);
      p += name_length;
      if (property_bytes > record_limit - p) return Fail("property list past its record");
      const size_t properties_end = p + size_t(property_bytes);
      // Each property takes at least two bytes: the count cannot be larger than that allows.
      if (property_count > property_bytes) return Fail("more properties than bytes");
      node->properties.reserve(size_t(property_count));
      for (uint64_t i = 0; i < property_count; ++i) {
        _fbx_property property;
        if (!ReadProperty(p, properties_end, property)) return false;
        node->properties.push_back(std::move(property));
      }
      // Bytes that the properties did not use are skipped. Children, if any, start at the end of
      // the declared property list.
      p = properties_end;
      // Nested records must fit inside this record. Their list may end with a null record or
      // exactly at record_limit.
      if (p < record_limit && !ReadList(p, record_limit, node->children, depth + 1)) return false;
      out.push_back(std::move(node));
      // The next sibling starts at record_end, whatever the children consumed.
      at = record_limit;
    }
    return true;
  }

private:
  // Only the first reason is kept, so the callers up the recursion, which return false again, do
  // not replace the precise message.
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  bool ReadProperty(size_t& p, size_t end, _fbx_property& out) {
    if (p >= end) return Fail("property past its list");
    out.type = char(data_[p++]);
    // Every case below checks its value against left before reading, and p moves past the value
    // only on success.
    const size_t left = end - p;
    const uint8_t* v = data_ + p;
    switch (out.type) {
      case 'Y':
        if (left < 2) return Fail("property past its list");
        out.integer = Load<int16_t>(v), p += 2;
        break;
      case 'C':
        if (left < 1) return Fail("property past its list");
        // Booleans are stored as 0 or 1, whatever byte the file holds.
        out.integer = v[0] != 0, p += 1;
        break;
      case 'I':
        if (left < 4) return Fail("property past its list");
        out.integer = Load<int32_t>(v), p += 4;
        break;
      case 'F':
        if (left < 4) return Fail("property past its list");
        out.number = Load<float>(v), p += 4;
        break;
      case 'D':
        if (left < 8) return Fail("property past its list");
        out.number = Load<double>(v), p += 8;
        break;
      case 'L':
        if (left < 8) return Fail("property past its list");
        out.integer = Load<int64_t>(v), p += 8;
        break;
      case 'S':
      // A 4-byte length followed by that many bytes. Raw 'R' data is kept in text as well.
      case 'R': {
        if (left < 4) return Fail("property past its list");
        const uint32_t length = Load<uint32_t>(v);
        if (length > left - 4) return Fail("text past its list");
        out.text.assign(reinterpret_cast<const char*>(v + 4), length);
        p += 4 + length;
        break;
      }
      case 'f':
      case 'd':
      case 'l':
      case 'i':
      case 'b':
      case 'c':
        // Arrays return directly and skip the mirroring below, so their integer and number stay 0.
        return ReadArray(p, end, out);
      default:
        return Fail("unknown property type");
    }
    // Every scalar fills both integer and number so that AsDouble and AsInteger work for any
    // numeric type. A float converts to an integer only when finite and below 9.2e18, which lies
    // under 2^63, and truncates toward zero: -2.7 becomes -2, and NaN becomes 0.
    if (out.type == 'F' || out.type == 'D') {
      out.integer = std::isfinite(out.number) && std::fabs(out.number) < 9.2e18 ? int64_t(out.number) : 0;
    } else if (out.type != 'S' && out.type != 'R') {
      out.number = double(out.integer);
    }
    return true;
  }

  // An array header is count, encoding and stored byte length, each 4 bytes, followed by the
  // stored bytes.
  bool ReadArray(size_t& p, size_t end, _fbx_property& out) {
    if (end - p < 12) return Fail("array header past its list");
    const uint32_t count = Load<uint32_t>(data_ + p);
    const uint32_t encoding = Load<uint32_t>(data_ + p + 4);
    const uint32_t stored = Load<uint32_t>(data_ + p + 8);
    p += 12;
    if (stored > end - p) return Fail("array data past its list");
    const size_t element = out.type == 'd' || out.type == 'l' ? 8 : out.type == 'b' || out.type == 'c' ? 1 : 4;
    // The product is computed in 64 bits: a count of 2^32 - 1 doubles is about 34 GB and cannot
    // wrap. kMaxArrayBytes then refuses it.
    const uint64_t bytes = uint64_t(count) * element;
    // 40 million doubles are 320 MB, over the 256 MB limit, and are refused before any allocation.
    if (bytes > kMaxArrayBytes) return Fail("array too large");
    const uint8_t* values = data_ + p;
    if (encoding == 0) {
      if (stored != bytes) return Fail("raw array size does not match its count");
      out.array_bytes.assign(values, values + stored);
    } else if (encoding == 1) {
      // A claimed unpacked size beyond what zlib could produce from the stored bytes is refused.
      // 1,000 stored bytes allow at most 1,032,064 bytes, so a 200,000-element double array (1.6
      // MB) claimed from them fails here.
      if (bytes > uint64_t(stored) * kMaxInflateRatio + 64) return Fail("compressed array size does not match its count");
      // The budget is checked before resizing, so an oversize claim allocates nothing. The message
      // carries the budget, which Fail cannot format.
      if (bytes > unpacked_left_) {
        if (error_.empty())
          error_ = "compressed arrays unpack to more than " + std::to_string(budget_) +
                   " bytes, the budget of a file of its size";
        return false;
      }
      // The size is charged as claimed, before inflation, so an array that later fails has still
      // used its share.
      unpacked_left_ -= bytes;
      out.array_bytes.resize(size_t(bytes));
      // produced holds the output capacity going in and the bytes written coming out.
      uLongf produced = uLongf(bytes);
      // uncompress wants a non-null output even for an empty array.
      uint8_t none = 0;
      const int status = uncompress(bytes ? out.array_bytes.data() : &none, &produced, values, uLong(stored));
      // Inflating to fewer bytes than count times element size is refused, just as a corrupt
      // stream is.
      if (status != Z_OK || produced != bytes) return Fail("compressed array does not unpack to its count");
    } else {
      return Fail("unknown array encoding");
    }
    p += stored;
    return true;
  }

  const uint8_t* data_;
  bool wide_;
  std::string& error_;
  uint64_t budget_;
  uint64_t unpacked_left_;
};

// ---------------------------------------------------------------------------------------------
// ASCII

enum class _token_kind { end, key, data, text, open, close, comma };

// value points into the reader's text and is valid only while that text lives. Keys hold the name
// without its colon.
struct _token {
  _token_kind kind = _token_kind::end;
  std::string_view value;
};

// Holds one token of lookahead in token_. The constructor reads the first token, and each method
// consumes tokens with Advance, leaving the next unread token in token_ for its caller.
class _ascii_reader {
public:
  _ascii_reader(const char* text, size_t size, std::string& error) : p_(text), end_(text + size), error_(error) {
    Advance();
  }

  bool ReadList(std::vector<std::unique_ptr<_fbx_node>>& out, uint32_t depth) {
    if (depth > kMaxFbxDepth) return Fail("nodes nested too deep");
    for (;;) {
      // Running out of text is the normal end only at the top level. Inside a block it means a '}'
      // never came.
      if (token_.kind == _token_kind::end) return depth == 0 || Fail("missing closing brace");
      if (token_.kind == _token_kind::close) {
        if (depth == 0) return Fail("closing brace without its block");
        return true;
      }
      // Every node starts with a key. Values or braces at that point are refused.
      if (token_.kind != _token_kind::key) return Fail("value without its key");
      auto node = std::make_unique<_fbx_node>();
      node->name.assign(token_.value);
      Advance();
      if (!ReadValues(*node)) return false;
      if (token_.kind == _token_kind::open) {
        Advance();
        if (!ReadList(node->children, depth + 1)) return false;
        // The inner ReadList returned true only on a '}', which is consumed here.
        Advance();  // the closing brace
      }
      out.push_back(std::move(node));
    }
  }

private:
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  // Values separated by commas; a trailing comma carries the list onto the next line, and an
  // empty value (a list that starts with a comma, as embedded contents do) is no value.
  bool ReadValues(_fbx_node& node) {
    for (;;) {
      // Commas are simply skipped, so "a,,b" gives two values and a trailing comma lets the values
      // continue on the next line.
      if (token_.kind == _token_kind::comma) {
        Advance();
      } else if (token_.kind == _token_kind::data && !token_.value.empty() && token_.value[0] == '*') {
        _fbx_property array;
        if (!ReadArray(array)) return false;
        node.properties.push_back(std::move(array));
      } else if (token_.kind == _token_kind::data || token_.kind == _token_kind::text) {
        node.properties.push_back(Scalar(token_));
        Advance();
      } else {
        // A key, a brace or the end stops the values. An opening brace is then handled by ReadList
        // as the node's children.
        return true;
      }
    }
  }

  // "*N { a: v, v, ... }": N is only a hint; the values are what the block holds.
  bool ReadArray(_fbx_property& out) {
    // ASCII arrays are always stored as doubles, whatever their values look like.
    out.type = 'd';
    Advance();
    if (token_.kind != _token_kind::open) return Fail("array without its block");
    Advance();
    if (token_.kind == _token_kind::key) Advance();  // "a:"
    for (;;) {
      if (token_.kind == _token_kind::close) break;
      // Running out of text inside the block also lands here, because the end token is neither '}'
      // nor data.
      if (token_.kind != _token_kind::data) return Fail("array value that is no number");
      // A bare word that is no number becomes an 'S' property, so it is stored as 0.
      const double value = Scalar(token_).AsDouble();
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
      out.array_bytes.insert(out.array_bytes.end(), bytes, bytes + sizeof value);
      Advance();
      if (token_.kind == _token_kind::comma) Advance();
    }
    // This steps past the closing brace that ended the loop.
    Advance();
    return true;
  }

  static _fbx_property Scalar(const _token& token) {
    _fbx_property property;
    if (token.kind == _token_kind::text) {
      property.type = 'S';
      property.text.assign(token.value);
      return property;
    }
    const std::string text(token.value);
    char* stop = nullptr;
    // A '.', 'e' or 'E' sends the token straight to strtod: "1e5" becomes D 100000, and "42"
    // becomes L 42.
    const bool fraction = text.find_first_of(".eE") != std::string::npos;
    if (!fraction) {
      const long long value = std::strtoll(text.c_str(), &stop, 10);
      // The whole token must be consumed. "12abc" fails here, then fails strtod too, and becomes
      // text.
      if (stop && *stop == '\0' && !text.empty()) {
        property.type = 'L';
        property.integer = value;
        property.number = double(value);
        return property;
      }
    }
    const double value = std::strtod(text.c_str(), &stop);
    // Requiring a sign, dot or digit first keeps words such as "nan" or "inf", which strtod would
    // accept, as text.
    if (stop && *stop == '\0' && !text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == '.' ||
                                                   (text[0] >= '0' && text[0] <= '9'))) {
      property.type = 'D';
      // A literal beyond double range, such as "1e400", becomes 0 rather than infinity.
      property.number = std::isfinite(value) ? value : 0.0;
      property.integer = std::fabs(property.number) < 9.2e18 ? int64_t(property.number) : 0;
      return property;
    }
    property.type = 'S';  // a bare word such as the flags of a property entry
    property.text = text;
    return property;
  }

  // NUL counts as white space, so stray zero bytes between tokens are skipped.
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == '\f' || c == '\v'; }
  // Any of these ends a bare word, so "a:b" splits into the key a and the word b.
  static bool IsDelimiter(char c) { return IsSpace(c) || c == ',' || c == '{' || c == '}' || c == ':' || c == '"' || c == ';'; }

  // White space and ';' comments running to the end of the line are skipped before each token.
  void Advance() {
    for (;;) {
      while (p_ < end_ && IsSpace(*p_)) ++p_;
      if (p_ < end_ && *p_ == ';') {
        while (p_ < end_ && *p_ != '\n') ++p_;
        continue;
      }
      break;
    }
    // At the end of the input the token stays of kind end with an empty value.
    token_ = {};
    if (p_ >= end_) return;
    const char c = *p_;
    if (c == '{' || c == '}' || c == ',') {
      token_.kind = c == '{' ? _token_kind::open : c == '}' ? _token_kind::close : _token_kind::comma;
      token_.value = std::string_view(p_, 1);
      ++p_;
      return;
    }
    // Quoted text has no escapes and ends at the next quote. An unclosed quote runs to the end of
    // the input.
    if (c == '"') {
      const char* start = ++p_;
      while (p_ < end_ && *p_ != '"') ++p_;
      token_.kind = _token_kind::text;
      token_.value = std::string_view(start, size_t(p_ - start));
      if (p_ < end_) ++p_;
      return;
    }
    // This happens when a space separates a word from its colon: "Name :" gives the data token
    // Name, then a key with an empty name.
    if (c == ':') {  // a key without a name
      token_.kind = _token_kind::key;
      ++p_;
      return;
    }
    const char* start = p_;
    while (p_ < end_ && !IsDelimiter(*p_)) ++p_;
    token_.value = std::string_view(start, size_t(p_ - start));
    token_.kind = _token_kind::data;
    // Only a colon directly after the word makes a key.
    if (p_ < end_ && *p_ == ':') {
      token_.kind = _token_kind::key;
      ++p_;
    }
  }

  const char* p_;
  const char* end_;
  _token token_;
  std::string& error_;
};

// "; FBX 7.4.0 project file" in the first comment; 0 when it is not there.
uint32_t AsciiHeaderVersion(const char* text, size_t size) {
  // Only the first 256 bytes are searched, where the opening comment line sits.
  const std::string_view head(text, size < 256 ? size : 256);
  const size_t at = head.find("FBX ");
  // "FBX " must be followed by five more bytes, as in "7.4.0", although only the first three are
  // read.
  if (at == std::string_view::npos || at + 9 > head.size()) return 0;
  const char* v = head.data() + at + 4;
  if (!(v[0] >= '0' && v[0] <= '9') || v[1] != '.' || !(v[2] >= '0' && v[2] <= '9')) return 0;
  // "7.4" gives 7400 and "6.1" gives 6100. A two-digit major version fails the '.' test above and
  // gives 0.
  return uint32_t(v[0] - '0') * 1000 + uint32_t(v[2] - '0') * 100;
}

}  // namespace

// The same formula applies to any size: a 1 MB file gets 64 + 16 = 80 MB.
uint64_t FbxUnpackedBudget(size_t file_size) {
  return std::min(kMaxUnpackedBytes, kUnpackedFloorBytes + kUnpackedPerFileByte * uint64_t(file_size));
}

// Text, raw data, arrays and an unset type are not numbers, so AsDouble and AsInteger give 0 for
// them.
bool _fbx_property::IsNumber() const {
  return type == 'Y' || type == 'C' || type == 'I' || type == 'F' || type == 'D' || type == 'L';
}

double _fbx_property::AsDouble() const { return IsNumber() ? number : 0.0; }

int64_t _fbx_property::AsInteger() const { return IsNumber() ? integer : 0; }

namespace {

// Non-array types have size 0, which makes ArraySize report 0 elements for them.
size_t ElementSize(char type) {
  switch (type) {
    case 'd':
    case 'l': return 8;
    case 'f':
    case 'i': return 4;
    case 'b':
    case 'c': return 1;
    default: return 0;
  }
}

}  // namespace

size_t _fbx_property::ArraySize() const {
  const size_t element = ElementSize(type);
  // Trailing bytes short of a whole element are not counted.
  return element ? array_bytes.size() / element : 0;
}

// 'b' and 'c' elements come out as byte values 0 to 255. Int64 values beyond 2^53 round to the
// nearest double.
std::vector<double> _fbx_property::ArrayNumbers(size_t limit) const {
  std::vector<double> out(std::min(ArraySize(), limit));
  const uint8_t* e = array_bytes.data();
  const size_t element = ElementSize(type);
  for (size_t i = 0; i < out.size(); ++i, e += element) {
    switch (type) {
      case 'f': out[i] = Load<float>(e); break;
      case 'd': out[i] = Load<double>(e); break;
      case 'l': out[i] = double(Load<int64_t>(e)); break;
      case 'i': out[i] = Load<int32_t>(e); break;
      default: out[i] = e[0]; break;
    }
  }
  return out;
}

// Counts every child compared by Child, across all documents, and is never reset here.
uint64_t fbx_child_probes = 0;

// A linear scan that returns the first match, so duplicate names after it are never found this
// way.
const _fbx_node* _fbx_node::Child(const char* child_name) const {
  for (const auto& child : children) {
    ++fbx_child_probes;
    if (child->name == child_name) return child.get();
  }
  return nullptr;
}

// Searches only the top-level nodes, not their children.
const _fbx_node* _fbx_document::Find(const char* name) const {
  for (const auto& node : nodes)
    if (node->name == name) return node.get();
  return nullptr;
}

// out and error are reset first. On failure, out keeps the top-level nodes completed before the
// failing one, and error holds the first reason.
bool ReadFbxDocument(const uint8_t* data, size_t size, _fbx_document& out, std::string& error) {
  out = _fbx_document();
  error.clear();
  if (!data || size == 0) {
    error = "empty file";
    return false;
  }
  if (size >= kBinaryHeader && std::memcmp(data, kBinaryMagic, sizeof kBinaryMagic - 1) == 0) {
    if (data[20] != 0 || data[21] != 0x1A || data[22] != 0) {
      error = "broken binary header";
      return false;
    }
    out.binary = true;
    out.version = Load<uint32_t>(data + 23);
    if (out.version < 7000) {
      error = "FBX older than version 7";
      return false;
    }
    _binary_reader reader(data, size, out.version, error);
    size_t at = kBinaryHeader;
    // At the top level a null record ends the document, and any footer bytes after it are not
    // read.
    if (!reader.ReadList(at, size, out.nodes, 0)) return false;
    return true;
  }
  // Data that starts like the binary magic but does not match it is refused rather than parsed as
  // text.
  if (size >= std::strlen(kBinaryMagic) && std::memcmp(data, "Kaydara", 7) == 0) {
    error = "broken binary header";
    return false;
  }
  const char* text = reinterpret_cast<const char*>(data);
  // Text: a binary byte in the first bytes is no FBX text (UTF-16 and other files).
  for (size_t i = 0; i < size && i < 64; ++i) {
    if (data[i] == 0) {
      error = "neither binary nor text FBX";
      return false;
    }
  }
  _ascii_reader reader(text, size, error);
  if (!reader.ReadList(out.nodes, 0)) return false;
  uint32_t version = 0;
  // The version normally comes from FBXHeaderExtension/FBXVersion, for example 7400.
  if (const _fbx_node* header = out.Find("FBXHeaderExtension"))
    if (const _fbx_node* v = header->Child("FBXVersion"))
      if (!v->properties.empty()) version = uint32_t(v->properties[0].AsInteger());
  // Without that node, the "; FBX 7.4.0" comment is the fallback.
  if (version == 0) version = AsciiHeaderVersion(text, size);
  out.version = version;
  if (version < 7000) {
    error = version == 0 ? "no FBX version" : "FBX older than version 7";
    return false;
  }
  return true;
}
