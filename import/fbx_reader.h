// FBX 7.x documents, binary (32-bit record offsets before version 7500, 64-bit from it; arrays
// raw or zlib-compressed) and ASCII: read into a tree of named nodes with typed properties.
// Only the node tree is read; what the nodes mean is left to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _fbx_property {
  // Binary type code: Y C I F D L (numbers), S R (text and raw bytes), f d l i b c (arrays).
  // ASCII values come as L (integer), D (number with a fraction or exponent), S (quoted
  // text or bare word) and d (the "*N { a: ... }" arrays).
  char type = 0;
  int64_t integer = 0;
  double number = 0.0;
  std::string text;
  // Array elements as stored (little-endian, unpacked), element size by type; ASCII arrays
  // are kept as doubles (type d). Converted on request, so that arrays nobody reads cost no
  // more than their bytes.
  std::vector<uint8_t> array_bytes;

  bool IsNumber() const;
  bool IsArray() const { return type == 'f' || type == 'd' || type == 'l' || type == 'i' || type == 'b' || type == 'c'; }
  // The value as a number (0 for text); as an integer (numbers truncated).
  double AsDouble() const;
  int64_t AsInteger() const;
  size_t ArraySize() const;
  // The first elements, at most limit, as doubles (empty for anything but an array).
  std::vector<double> ArrayNumbers(size_t limit = SIZE_MAX) const;
};

struct _fbx_node {
  std::string name;
  std::vector<_fbx_property> properties;
  std::vector<std::unique_ptr<_fbx_node>> children;

  // The first child of that name; null when none.
  const _fbx_node* Child(const char* child_name) const;
};

struct _fbx_document {
  uint32_t version = 0;  // 7400 for 7.4; 0 when the file did not say
  bool binary = false;
  std::vector<std::unique_ptr<_fbx_node>> nodes;  // top-level nodes in file order

  const _fbx_node* Find(const char* name) const;
};

// Children that _fbx_node::Child has looked at: tests hold it to the size of a document.
extern uint64_t fbx_child_probes;

// Nodes nest at most this deep; deeper input is refused.
constexpr uint32_t kMaxFbxDepth = 64;

// Bytes the compressed arrays of a file of that size may unpack to, all together: 64 MB and
// 16 times the file's size, at most 512 MB.
uint64_t FbxUnpackedBudget(size_t file_size);

// Reads a binary or ASCII FBX document. False, with a short reason in error, when the data is
// neither, is broken (a count, offset or length outside the data, an array whose unpacked
// size does not match, nesting deeper than kMaxFbxDepth), its compressed arrays unpack to more
// than FbxUnpackedBudget, or it is older than FBX 7.
bool ReadFbxDocument(const uint8_t* data, size_t size, _fbx_document& out, std::string& error);
