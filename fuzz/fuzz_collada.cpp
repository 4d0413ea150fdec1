// COLLADA reading: parse, then every lookup (indexed and plain, which must agree), every source
// and input and every skin controller of the document. First, in every encoding, the nesting
// counted ahead of parsing must be that of the tree TinyXML builds (never less).
#include <tinyxml.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/log.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "import/collada_reader.h"

namespace {

// Deepest element of a document, walked without recursion.
int TreeDepth(const TiXmlDocument& document) {
  int deepest = 0, depth = 1;
  const TiXmlNode* node = document.FirstChild();
  while (node) {
    if (node->ToElement()) deepest = std::max(deepest, depth);
    if (node->FirstChild()) {
      node = node->FirstChild();
      ++depth;
      continue;
    }
    while (node && node != &document && !node->NextSibling()) {
      node = node->Parent();
      --depth;
    }
    node = node && node != &document ? node->NextSibling() : nullptr;
  }
  return deepest;
}

void CheckCountedDepth(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  for (int encoding : {TIXML_ENCODING_UNKNOWN, TIXML_ENCODING_UTF8, TIXML_ENCODING_LEGACY}) {
    const int counted = XmlElementDepth(text, size, encoding, kMaxXmlNesting);
    if (counted > kMaxXmlNesting) continue;  // refused before parsing
    TiXmlDocument document;
    _xml_refusal refusal;
    LoadXmlFromMemory(document, text, size, encoding, &refusal);
    if (!refusal.reason.Empty()) continue;  // too many attributes: nothing parsed
    if (TreeDepth(document) != counted) __builtin_trap();
  }
}

void Walk(_collada2::_reader& reader, _collada_node* node, _collada_node* root) {
  for (_collada_node* child : node->children) {
    if (child->kind == CK_SOURCE) {
      if (_source_data* data = reader.ReadSource(child)) {
        uint32_t token, size;
        const uint32_t n = data->AvailableCount();
        for (uint32_t i = 0; i < n && i < 64; ++i)
          if (reader.GetSourceValue(data, i, "X", token, size)) (void)data->Token(token);
        reader.GetSourceValue(data, n, nullptr, token, size);
      }
    } else if (child->kind == CK_INPUT) {
      std::vector<_input_record> inputs;
      reader.ReadInput(inputs, child, node->parent ? node->parent : root);
    } else if (child->kind == CK_CONTROLLER) {
      reader.ReadSkinController(child);
    }
    // The document index must find what the plain searches find.
    for (int a : {CA_ID, CA_SID, CA_NAME}) {
      const char* text = child->Attr(a);
      _collada_node* plain = a == CA_ID    ? root->FindById(text, true)
                             : a == CA_SID ? root->FindBySid(text, true)
                                           : root->FindByName(text, true);
      if (reader.Find(root, a, text, true) != plain) __builtin_trap();
      if (reader.Find(node, a, text, false) != (a == CA_ID    ? node->FindById(text, false)
                                                : a == CA_SID ? node->FindBySid(text, false)
                                                              : node->FindByName(text, false)))
        __builtin_trap();
    }
    Walk(reader, child, root);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine_log = SilentLog;
  if (size > 1 << 20) return 0;
  CheckCountedDepth(data, size);
  _stream stream(static_cast<const void*>(data), static_cast<uint32_t>(size));
  _collada2::_reader reader(&stream);
  if (!reader.Parse() || !reader.Root()) return 0;
  _array<_collada_node*> nodes;
  reader.Root()->CollectChildren(nodes, CK_NODE, true);
  nodes.Free();
  Walk(reader, reader.Root(), reader.Root());
  return 0;
}
