/*
 * Builds a tree of `_collada_node` from an XML document and reads skin controllers from it. Each
 * element becomes a node with a kind taken from its name, its kept attributes and its text.
 * `_reader::Parse` loads the XML, then `Accept` drives `VisitEnter` and `VisitExit` to attach each
 * element under the current node, and `Keep` copies texts into blocks the reader owns. Lookups by
 * id, sid or name go through an `_index` that is built on the first `Find` after parsing. Sources
 * and skins are cached in each node's `converted` pointer, and `Log` either prints at once or
 * gathers repeated lines until `FlushLog`.
 */
#include "import/collada_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/log.h"
#include "core/stream.h"
#include "core/text_utils.h"

// One name per track slot; the array is sized by `TRACK_COUNT`, so the list must hold one entry
// per slot.
const char* const kColladaTrackNames[TRACK_COUNT] = {
    "position", "orientation", "fov", "translate_u", "translate_v", "visibility",
    "intensity", "rate", "shader", "active_index", "velocity", "alpha"};

namespace {

struct KindName {
  const char* name;
  int kind;
};

// Only read through `ColladaKind`'s hash map; "xfov" and "yfov" both give `CK_FOV`, and a name
// listed twice would keep its first kind because `emplace` never overwrites.
const KindName kKindNames[] = {
    {"asset", CK_ASSET}, {"up_axis", CK_UP_AXIS}, {"library_visual_scenes", CK_LIBRARY_VISUAL_SCENES},
    {"visual_scene", CK_VISUAL_SCENE}, {"node", CK_NODE}, {"instance_controller", CK_INSTANCE_CONTROLLER},
    {"skeleton", CK_SKELETON}, {"library_controllers", CK_LIBRARY_CONTROLLERS}, {"controller", CK_CONTROLLER},
    {"skin", CK_SKIN}, {"joints", CK_JOINTS}, {"vertex_weights", CK_VERTEX_WEIGHTS}, {"vcount", CK_VCOUNT},
    {"v", CK_V}, {"bind_shape_matrix", CK_BIND_SHAPE_MATRIX}, {"library_animations", CK_LIBRARY_ANIMATIONS},
    {"animation", CK_ANIMATION}, {"sampler", CK_SAMPLER}, {"channel", CK_CHANNEL},
    {"library_geometries", CK_LIBRARY_GEOMETRIES}, {"geometry", CK_GEOMETRY}, {"mesh", CK_MESH},
    {"source", CK_SOURCE}, {"vertices", CK_VERTICES}, {"float_array", CK_FLOAT_ARRAY},
    {"name_array", CK_NAME_ARRAY}, {"IDREF_array", CK_IDREF_ARRAY}, {"technique_common", CK_TECHNIQUE_COMMON},
    {"accessor", CK_ACCESSOR}, {"triangles", CK_TRIANGLES}, {"input", CK_INPUT}, {"p", CK_P},
    {"instance_geometry", CK_INSTANCE_GEOMETRY}, {"library_materials", CK_LIBRARY_MATERIALS},
    {"material", CK_MATERIAL}, {"instance_material", CK_INSTANCE_MATERIAL}, {"bind_material", CK_BIND_MATERIAL},
    {"library_effects", CK_LIBRARY_EFFECTS}, {"effect", CK_EFFECT}, {"instance_effect", CK_INSTANCE_EFFECT},
    {"profile_COMMON", CK_PROFILE_COMMON}, {"technique", CK_TECHNIQUE}, {"diffuse", CK_DIFFUSE},
    {"bump", CK_BUMP}, {"transparent", CK_TRANSPARENT}, {"ambient", CK_AMBIENT}, {"color", CK_COLOR},
    {"texture", CK_TEXTURE}, {"sampler2D", CK_SAMPLER2D}, {"surface", CK_SURFACE}, {"init_from", CK_INIT_FROM},
    {"newparam", CK_NEWPARAM}, {"image", CK_IMAGE}, {"library_images", CK_LIBRARY_IMAGES},
    {"repeatU", CK_REPEATU}, {"repeatV", CK_REPEATV}, {"wrapU", CK_WRAPU}, {"wrapV", CK_WRAPV},
    {"param", CK_PARAM}, {"library_lights", CK_LIBRARY_LIGHTS}, {"light", CK_LIGHT},
    {"instance_light", CK_INSTANCE_LIGHT}, {"point", CK_POINT}, {"spot", CK_SPOT},
    {"directional", CK_DIRECTIONAL}, {"falloff_angle", CK_FALLOFF_ANGLE}, {"intensity", CK_INTENSITY},
    {"library_cameras", CK_LIBRARY_CAMERAS}, {"camera", CK_CAMERA}, {"instance_camera", CK_INSTANCE_CAMERA},
    {"optics", CK_OPTICS}, {"perspective", CK_PERSPECTIVE}, {"xfov", CK_FOV}, {"yfov", CK_FOV},
    {"aspect_ratio", CK_ASPECT_RATIO}, {"znear", CK_ZNEAR}, {"zfar", CK_ZFAR}, {"matrix", CK_MATRIX},
    {"translateFrameU", CK_TRANSLATE_FRAME_U}, {"translateFrameV", CK_TRANSLATE_FRAME_V},
    {"instance_node", CK_INSTANCE_NODE}, {"visibility", CK_VISIBILITY}, {"emission", CK_EMISSION},
    {"_rate", CK_RATE}, {"_accelerationX", CK_ACCELERATION_X}, {"_accelerationY", CK_ACCELERATION_Y},
    {"_accelerationZ", CK_ACCELERATION_Z}, {"_aperture_x", CK_APERTURE_X}, {"_aperture_y", CK_APERTURE_Y},
    {"_max_angle", CK_MAX_ANGLE}, {"_max_initial_lifetime", CK_MAX_INITIAL_LIFETIME},
    {"_max_initial_velocity", CK_MAX_INITIAL_VELOCITY}, {"_min_initial_lifetime", CK_MIN_INITIAL_LIFETIME},
    {"_min_initial_velocity", CK_MIN_INITIAL_VELOCITY}, {"_type", CK_TYPE}, {"_glow", CK_GLOW},
    {"_lensflare", CK_LENSFLARE}, {"_shadow", CK_SHADOW}, {"_flicker", CK_FLICKER}, {"_shader", CK_SHADER},
    {"_active_index", CK_ACTIVE_INDEX}, {"_velocity", CK_VELOCITY}, {"_alpha", CK_ALPHA},
};

// Indexed by the `CA_` slot; `AttributeSlot` skips the null slot, so no XML attribute can fill it
// (`CreateNode` stores element text in `CA_TEXT` separately).
const char* const kAttributeNames[CA_COUNT_OF_ATTRIBUTES] = {
    "id", "sid", "name", "type", "url", nullptr, "source", "count", "stride", "offset",
    "semantic", "set", "target", "texture"};

// Slot of a kept attribute name, or -1.
int AttributeSlot(const char* name) {
  // Linear scan, so the slot returned is the table position of the name.
  for (int a = 0; a < CA_COUNT_OF_ATTRIBUTES; ++a)
    if (kAttributeNames[a] && std::strcmp(kAttributeNames[a], name) == 0) return a;
  return -1;
}

// Only space, tab, newline and carriage return separate tokens; other whitespace counts as part of
// a token.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Start of every run of non-blank characters.
void TokenOffsets(const char* text, std::vector<uint32_t>& out) {
  // Cleared first so a reused vector holds only this text's offsets.
  out.clear();
  // Offsets are byte positions from `text`. For example, "  1 22\n3" gives {2, 4, 7}.
  for (uint32_t i = 0; text[i];) {
    while (text[i] && IsBlank(text[i])) ++i;
    if (!text[i]) break;
    out.push_back(i);
    while (text[i] && !IsBlank(text[i])) ++i;
  }
}

// Integer attribute; ok false when the text is not a whole number.
int64_t ReadInteger(const char* text, bool& ok) {
  // `strtoll` sets `errno` only on a range error, so it must be cleared beforehand or an older
  // error would fail this read.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // Needs at least one converted character and no range error; leading blanks are skipped by
  // `strtoll` itself.
  ok = end != text && errno == 0;
  while (ok && *end) ok = IsBlank(*end++);
  return ok ? v : 0;
}

// An integer token inside an array text: ends at a blank or the end.
int ReadTokenInt(const char* text) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // The token may end at a blank or at the end of the text, so "5 6" reads 5. A malformed token or
  // one outside the `int32` range reads as 0, which callers cannot tell apart from a real 0.
  if (end == text || errno != 0 || (*end && !IsBlank(*end)) || v > INT32_MAX || v < INT32_MIN) return 0;
  return static_cast<int>(v);
}

// Ignores `ok`: a malformed text and an out-of-range value both read as 0.
int ReadInt(const char* text) {
  bool ok;
  const int64_t v = ReadInteger(text, ok);
  if (v > INT32_MAX || v < INT32_MIN) return 0;
  return static_cast<int>(v);
}

// No error check: text that `strtof` cannot convert reads as 0.0f.
float ReadFloat(const char* text) { return std::strtof(text, nullptr); }

// The run of non-blank characters at text.
void ReadWord(const char* text, _string& out) {
  // Copies up to the first blank or the end of the text, so only the first token of an array is
  // read.
  size_t n = 0;
  while (text[n] && !IsBlank(text[n])) ++n;
  out.Assign(text, n);
}

// The id a "#id" reference names, or null.
const char* Reference(const _collada_text& text) { return text.text[0] == '#' ? text.text + 1 : nullptr; }

// Looks at all direct children before descending, then searches each child's subtree in order.
// Direct children therefore win over deeper matches. For example, a match nested under the first
// child loses to a later child that matches itself. Each visited level adds its child count to
// `collada_lookup_steps`.
template <class Match>
_collada_node* FindFirst(const _collada_node* node, bool deep, Match match) {
  collada_lookup_steps += node->children.count;
  for (_collada_node* child : node->children)
    if (match(child)) return child;
  if (deep)
    for (_collada_node* child : node->children)
      if (_collada_node* hit = FindFirst(child, true, match)) return hit;
  return nullptr;
}

}  // namespace

// Running total of lookup work from `FindFirst`, `CollectChildren` and the index probes; nothing
// here resets it.
uint64_t collada_lookup_steps = 0;

int ColladaKind(const char* name) {
  // Built once on the first call; later calls are single hash lookups.
  static const std::unordered_map<std::string_view, int> table = [] {
    std::unordered_map<std::string_view, int> t;
    for (const KindName& k : kKindNames) t.emplace(k.name, k.kind);
    return t;
  }();
  // A null name is looked up as "", which no table entry has, so it gives `CK_UNKNOWN`.
  const auto it = table.find(name ? name : "");
  return it == table.end() ? CK_UNKNOWN : it->second;
}

// Needs at least 16 tokens; any tokens after the sixteenth are ignored.
bool ReadColladaMatrix(const char* text, float out[16]) {
  std::vector<uint32_t> tokens;
  TokenOffsets(text, tokens);
  if (tokens.size() < 16) return false;
  // Rows in the text, columns in memory.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = ReadFloat(text + tokens[r * 4 + c]);
  return true;
}

// Defaults that make a missing `stride`, `offset` or `set` read as 1, 0 and 0.
_collada_node::_collada_node() {
  attributes[CA_STRIDE] = {"1", 1};
  attributes[CA_OFFSET] = {"0", 1};
  attributes[CA_SET] = {"0", 1};
}

// Each node owns its children, so deleting the root frees the whole tree.
_collada_node::~_collada_node() {
  for (_collada_node* child : children) delete child;
  children.Free();
}

_collada_node* _collada_node::FindChild(int k, bool deep) const {
  return FindFirst(this, deep, [k](const _collada_node* n) { return n->kind == k; });
}

// Appends in the same order `FindFirst` searches, so the first entry added is what `FindChild`
// with the same kind returns.
void _collada_node::CollectChildren(_array<_collada_node*>& list, int k, bool deep) const {
  collada_lookup_steps += children.count;
  for (_collada_node* child : children)
    if (child->kind == k) list.Append(child);
  if (deep)
    for (_collada_node* child : children) child->CollectChildren(list, k, true);
}

_collada_node* _collada_node::FindById(const char* text, bool deep) const {
  return FindFirst(this, deep, [text](const _collada_node* n) { return n->attributes[CA_ID].Equals(text); });
}

_collada_node* _collada_node::FindBySid(const char* text, bool deep) const {
  return FindFirst(this, deep, [text](const _collada_node* n) { return n->attributes[CA_SID].Equals(text); });
}

_collada_node* _collada_node::FindByName(const char* text, bool deep) const {
  return FindFirst(this, deep, [text](const _collada_node* n) { return n->attributes[CA_NAME].Equals(text); });
}

// Counts the whole elements that fit in the values. `end` is the widest param's end. For example,
// with 10 values, offset 1, stride 3 and three 1-wide params, `end` is 3, and n = (10-1-3)/3+1 =
// 3. Element 2 then ends at 2*3+1+3 = 10, which still fits. The result is capped at `count`.
uint32_t _source_data::AvailableCount() const {
  // No params, a stride below 1 or a non-positive count all mean nothing can be read.
  if (params.empty() || stride < 1 || count <= 0) return 0;
  int64_t end = 0;
  for (const _source_param& p : params) end = std::max<int64_t>(end, p.offset + p.size);
  const int64_t values = ValueCount();
  if (values < offset + end) return 0;
  const int64_t n = (values - offset - end) / stride + 1;
  return static_cast<uint32_t>(std::min<int64_t>(n, count));
}

namespace _collada2 {

// Elements by id, sid and name, each list in document order, and the first child of each
// element that holds a text.
struct _reader::_index {
  // Indexed by the attribute constant itself, which works because "id", "sid" and "name" are the
  // first three slots of `kAttributeNames`. Each list is in document order because `Add` visits
  // nodes in pre-order; `Find`'s `upper_bound` relies on this.
  std::unordered_map<std::string_view, std::vector<_collada_node*>> by[3];  // CA_ID, CA_SID, CA_NAME

  struct _child_key {
    const _collada_node* parent;
    std::string_view text;
    bool operator==(const _child_key& other) const { return parent == other.parent && text == other.text; }
  };
  struct _child_hash {
    size_t operator()(const _child_key& key) const {
      // The parent pointer's hash is multiplied before the xor, so equal texts under different
      // parents land apart.
      return std::hash<std::string_view>()(key.text) ^ (std::hash<const void*>()(key.parent) * 0x9E3779B97F4A7C15ull);
    }
  };
  // `try_emplace` keeps the first child per (parent, text), the lowest sibling that matches, which
  // is the one `FindFirst` returns for direct children.
  std::unordered_map<_child_key, _collada_node*, _child_hash> first_child[3];

  explicit _index(_collada_node* root) {
    uint32_t order = 0;
    Add(root, nullptr, 0, order);
  }

  // Numbers nodes in pre-order and sets `last` to the highest number in the subtree, so a node's
  // descendants are exactly the orders in (`order`, `last`]. For example, a root with children A
  // (holding X) and B gives root 0, A 1, X 2, B 3, with A.last = 2 and root.last = 3. `parent` is
  // not set here; it was set while the tree was built.
  void Add(_collada_node* node, _collada_node* parent, uint32_t sibling, uint32_t& order) {
    node->order = order++;
    node->depth = parent ? parent->depth + 1 : 0;
    node->sibling = sibling;
    for (int a : {CA_ID, CA_SID, CA_NAME}) {
      const _collada_text& text = node->attributes[a];
      const std::string_view key(text.text, size_t(text.length));
      by[a].try_emplace(key).first->second.push_back(node);
      if (parent) first_child[a].try_emplace({parent, key}, node);
    }
    for (uint32_t c = 0; c < node->children.count; ++c) Add(node->children[c], node, c, order);
    node->last = order - 1;
  }

  _collada_node* FirstChild(const _collada_node* parent, int attribute, std::string_view text) const {
    // One hash probe counts as one lookup step.
    ++collada_lookup_steps;
    const auto it = first_child[attribute].find({parent, text});
    return it == first_child[attribute].end() ? nullptr : it->second;
  }

  // The plain search looks at the children of from, then below its first child, its second
  // child and so on, the same way at every level. Below from, the first child that holds a
  // match at any depth holds the first match in document order; so the search follows that
  // match's ancestors down and takes, at the first of them that has one, its first child that
  // matches: a probe per level instead of a look at every element of the text.
  _collada_node* Find(const _collada_node* from, int attribute, const char* text, bool deep) const {
    const std::string_view key(text);
    // Direct children come first, as in `FindFirst`.
    if (_collada_node* direct = FirstChild(from, attribute, key)) return direct;
    if (!deep) return nullptr;
    const auto it = by[attribute].find(key);
    if (it == by[attribute].end()) return nullptr;
    const std::vector<_collada_node*>& list = it->second;
    // The first match after `from` in document order; that match is under `from` only if its order
    // is at most `from->last`.
    const auto first = std::upper_bound(list.begin(), list.end(), from->order,
                                        [](uint32_t order, const _collada_node* n) { return order < n->order; });
    if (first == list.end() || (*first)->order > from->last) return nullptr;
    std::vector<const _collada_node*> path;  // the match's ancestors below from, deepest first
    // A direct-child match would have returned already, so the match is at least two levels below
    // `from` and the path is not empty.
    for (const _collada_node* a = (*first)->parent; a && a != from; a = a->parent) path.push_back(a);
    collada_lookup_steps += path.size();
    // Probes from the shallowest ancestor down. For example, F holds A, A holds P and M2, and P
    // holds M1. The first match in document order is M1, but probing A's children finds M2 first,
    // just as `FindFirst` checks A's children before entering P.
    for (auto a = path.rbegin(); a != path.rend(); ++a)
      if (_collada_node* hit = FirstChild(*a, attribute, key)) return hit;
    // No ancestor had an earlier matching child, so the match itself is the first one in the
    // search order.
    return *first;
  }
};

_reader::_reader(_stream* stream) : stream_(stream) {}

_collada_node* _reader::Find(const _collada_node* from, int attribute, const char* text, bool deep) {
  // Only the three indexed attributes can be searched; anything else gives null.
  if (!from || !text || (attribute != CA_ID && attribute != CA_SID && attribute != CA_NAME)) return nullptr;
  if (!index_) {
    if (!root_) return nullptr;
    // Built lazily from the tree as it stands; `Parse` resets it so a new tree is indexed afresh.
    index_ = std::make_unique<_index>(root_);
  }
  return index_->Find(from, attribute, text, deep);
}

_reader::~_reader() { delete root_; }

const char* _reader::Source() const {
  // Names the file in messages; a stream without a path reads as "(document)".
  return stream_ && !stream_->full_path.Empty() ? stream_->full_path.text : "(document)";
}

void _reader::Log(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  // `vsnprintf` returns the full length even when it truncates, so n shows whether the 512-byte
  // buffer was enough.
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  std::string line;
  if (static_cast<size_t>(n) < sizeof small) {
    line.assign(small, static_cast<size_t>(n));
  } else {
    line.resize(static_cast<size_t>(n));
    // The first pass used up `args`, so the list is started again before formatting into a string
    // of the exact length.
    va_start(args, format);
    std::vsnprintf(line.data(), line.size() + 1, format, args);
    va_end(args);
  }
  if (!gathering_) {
    engine_log("%s", line.c_str());
    return;
  }
  // While gathering, each distinct line keeps its first-seen position and only its count grows on
  // repeats.
  const auto [at, added] = gathered_at_.emplace(line, gathered_.size());
  if (added)
    gathered_.emplace_back(std::move(line), 1);
  else
    ++gathered_[at->second].second;
}

void _reader::FlushLog() {
  // Prints in first-seen order. A repeated line gets its count before any trailing newline, so
  // "!warning: x.\n" seen three times prints as "!warning: x. (3 times)\n".
  for (const auto& [line, count] : gathered_) {
    if (count == 1) {
      engine_log("%s", line.c_str());
      continue;
    }
    const bool newline = !line.empty() && line.back() == '\n';
    engine_log("%.*s (%llu times)%s", static_cast<int>(line.size() - newline), line.c_str(),
               static_cast<unsigned long long>(count), newline ? "\n" : "");
  }
  // Both containers are cleared together so positions in `gathered_at_` never point past
  // `gathered_`.
  gathered_.clear();
  gathered_at_.clear();
}

bool _reader::Parse() {
  if (!stream_ || !stream_->is_open) return false;
  TiXmlDocument document("1.xml");
  _xml_refusal refusal;
  // A refusal with a reason is reported with its row; otherwise TinyXML's own error text is used.
  if (!LoadXmlFromMemory(document, stream_->Text(), stream_->size, TIXML_ENCODING_UNKNOWN, &refusal)) {
    if (!refusal.reason.Empty())
      engine_log("!!!error: could not load %s - error='%s at line %d'\n", stream_->full_path.text,
                 refusal.reason.text, refusal.row);
    else
      engine_log("!!!error: could not load %s - error='%s'\n", stream_->full_path.text, document.ErrorDesc());
    return false;
  }
  const TiXmlElement* element = document.RootElement();
  if (!element) {
    engine_log("!!!error: could not load %s - error='%s'\n", stream_->full_path.text, "no root element");
    return false;
  }
  // With no current node, the first element entered becomes the root. The old index would describe
  // a different tree, so it is dropped.
  current_ = nullptr;
  index_.reset();
  // Depth-first walk: `VisitEnter` on each element before its children and `VisitExit` after them.
  element->Accept(this);
  return true;
}

// Appends the new node to the current node and makes it current, so nested elements attach below
// it. Returning true lets the walk enter the children.
bool _reader::VisitEnter(const TiXmlElement& element, const TiXmlAttribute*) {
  _collada_node* node = CreateNode(element);
  ++element_count_;
  node->parent = current_;
  if (current_)
    current_->children.Append(node);
  else if (!root_)
    root_ = node;
  else
    delete node;  // a second root cannot happen in one document
  current_ = node;
  return true;
}

bool _reader::VisitExit(const TiXmlElement&) {
  // Steps back up so the next sibling attaches to the same parent.
  if (current_) current_ = current_->parent;
  return true;
}

_collada_node* _reader::CreateNode(const TiXmlElement& element) {
  _collada_node* node = new _collada_node;
  // Elements with unknown names are still kept in the tree, with kind `CK_UNKNOWN`.
  node->kind = ColladaKind(element.Value());
  // Each attribute is read once; the first of a name counts, as a lookup by name finds it.
  bool seen[CA_COUNT_OF_ATTRIBUTES] = {};
  for (const TiXmlAttribute* attribute = element.FirstAttribute(); attribute; attribute = attribute->Next()) {
    const int a = AttributeSlot(attribute->Name());
    if (a < 0 || seen[a]) continue;
    seen[a] = true;
    node->attributes[a] = Keep(attribute->Value());
  }
  // TinyXML gives text only when the element's first child is text; otherwise `CA_TEXT` keeps its
  // default.
  if (const char* text = element.GetText()) node->attributes[CA_TEXT] = Keep(text);
  return node;
}

// Copies texts into blocks the reader owns, because the TinyXML document is local to `Parse` and
// is gone once parsing ends. Blocks are never moved, so the kept pointers stay valid for the
// reader's lifetime.
_collada_text _reader::Keep(const char* text) {
  const size_t length = std::strlen(text);
  // An empty text is stored as the default `_collada_text`, with no copy made.
  if (length == 0) return {};
  constexpr size_t kBlock = 64 * 1024;
  char* at;
  // Texts longer than a quarter block, for example a 20000-character float array, get their own
  // buffer. Shorter ones are packed into 64 KiB blocks.
  if (length + 1 > kBlock / 4) {
    // Long texts (arrays) get a block of their own.
    text_blocks_.push_back(std::make_unique<char[]>(length + 1));
    at = text_blocks_.back().get();
  } else {
    // A text that does not fit in what is left starts a new block; the tail of the old block stays
    // unused.
    if (length + 1 > text_block_left_) {
      text_blocks_.push_back(std::make_unique<char[]>(kBlock));
      text_cursor_ = text_blocks_.back().get();
      text_block_left_ = kBlock;
    }
    at = text_cursor_;
    text_cursor_ += length + 1;
    text_block_left_ -= length + 1;
  }
  std::memcpy(at, text, length + 1);
  return {at, int32_t(length)};
}

_source_data* _reader::ReadSource(_collada_node* source) {
  if (!source) return nullptr;
  // Already read: the cached result is returned without logging again.
  if (_source_data* known = dynamic_cast<_source_data*>(source->converted)) return known;
  // `converted` holds something that is not a source, so this node cannot be read as one.
  if (source->converted) return nullptr;
  // A source that cannot be read is not searched again at its next use; it says so again.
  if (const auto refused = refused_sources_.find(source); refused != refused_sources_.end()) {
    Log("%s", refused->second.c_str());
    return nullptr;
  }
  _collada_node* technique = source->FindChild(CK_TECHNIQUE_COMMON, true);
  _collada_node* accessor = technique ? technique->FindChild(CK_ACCESSOR, true) : nullptr;
  if (!accessor) {
    // The message is stored before logging so later uses can repeat it without searching again.
    std::string& line = refused_sources_[source];
    line = "!warning: source ";
    line += source->Id().text;
    line += " without accessor.\n";
    Log("%s", line.c_str());
    return nullptr;
  }
  auto data = std::make_unique<_source_data>();
  bool count_ok, stride_ok, offset_ok;
  data->count = ReadInteger(accessor->Attr(CA_COUNT), count_ok);
  data->stride = ReadInteger(accessor->Attr(CA_STRIDE), stride_ok);
  data->offset = ReadInteger(accessor->Attr(CA_OFFSET), offset_ok);
  // All three must parse and lie between their minimum and `INT32_MAX`. Otherwise they are reset
  // to count 0, stride 1 and offset 0, so the source is cached but reads no elements.
  const bool usable = count_ok && stride_ok && offset_ok && data->count >= 0 && data->stride >= 1 &&
                      data->offset >= 0 && data->count <= INT32_MAX && data->stride <= INT32_MAX &&
                      data->offset <= INT32_MAX;
  if (!usable) {
    Log("!warning: bad accessor count, stride or offset in source %s.\n", source->Id().text);
    data->count = 0;
    data->stride = 1;
    data->offset = 0;
  }

  if (const char* array_id = Reference(accessor->attributes[CA_SOURCE])) {
    // Searched from `source` itself, so the array must lie inside this source element.
    _collada_node* array = Find(source, CA_ID, array_id, true);
    if (!array) {
      Log("!warning: array %s not found.\n", array_id);
    } else if (usable) {
      // Sources nested in one another may all name one array: its values are found once.
      std::unique_ptr<_source_array>& shared = arrays_[array];
      if (!shared) {
        shared = std::make_unique<_source_array>();
        shared->text = array->Attr(CA_TEXT);
        TokenOffsets(shared->text, shared->token_offsets);
      }
      data->array = shared.get();
      bool ok;
      const int64_t declared = ReadInteger(array->Attr(CA_COUNT), ok);
      if (!ok || declared != static_cast<int64_t>(data->ValueCount())) Log("!warning: num_data != separators num.\n");
    }
  } else {
    Log("!warning: accessor of source %s names no array.\n", source->Id().text);
  }

  _array<_collada_node*> params;
  // Params are gathered deep, in `CollectChildren` order. Each offset is the sum of the earlier
  // sizes: X, Y, Z give 0, 1, 2, and a single "float4x4" takes 16 slots.
  accessor->CollectChildren(params, CK_PARAM, true);
  uint32_t size_sum = 0;
  for (_collada_node* p : params) {
    _source_param param;
    param.name = p->attributes[CA_NAME].text;
    param.size = p->attributes[CA_TYPE].Equals("float4x4") ? 16 : 1;
    param.offset = size_sum;
    size_sum += param.size;
    data->params.push_back(param);
  }
  params.Free();

  // Only warnings; the source is cached and used as it is.
  if (data->stride < static_cast<int64_t>(size_sum)) Log("!warning: parameters' size > accessor stride.\n");
  if (static_cast<int64_t>(data->ValueCount()) < data->stride * data->count + data->offset)
    Log("!warning: max. accessor index > data count.\n");
  // The reader takes ownership; `converted` only holds a plain pointer to it.
  _source_data* raw = Own(std::move(data));
  source->converted = raw;
  return raw;
}

bool _reader::GetSourceValue(const _source_data* data, uint32_t i, const char* param_name, uint32_t& token,
                             uint32_t& size) {
  if (!data || data->params.empty()) {
    Log("!warning: index > data count.\n");
    return false;
  }
  // With no name, or a name that no param has, the first param is used.
  const _source_param* param = &data->params[0];
  if (param_name)
    for (const _source_param& p : data->params)
      if (p.name.Equals(param_name)) {
        param = &p;
        break;
      }
  // Computed in 64 bits, since the index times the stride can pass 32 bits. For example, stride 3,
  // offset 0, a param at offset 1 and i = 4 give token 13, which needs at least 14 values.
  const int64_t index = static_cast<int64_t>(i) * data->stride + param->offset + data->offset;
  if (i >= data->count || index + param->size > static_cast<int64_t>(data->ValueCount())) {
    Log("!warning: index > data count.\n");
    return false;
  }
  token = static_cast<uint32_t>(index);
  size = param->size;
  return true;
}

void _reader::ReadInput(std::vector<_input_record>& list, _collada_node* input, _collada_node* scope) {
  if (!input || !scope) return;
  const char* id = Reference(input->attributes[CA_SOURCE]);
  if (!id) return;
  // The offset comes from the outer input, even when the input names a `vertices` element.
  const int offset = ReadInt(input->Attr(CA_OFFSET));
  _collada_node* element = Find(scope, CA_ID, id, true);
  if (!element) {
    Log("!warning: input source %s not found.\n", id);
    return;
  }
  // A `vertices` element is expanded into one record per inner input that names a source. Every
  // record shares the outer offset but takes its own semantic and set.
  if (element->kind == CK_VERTICES) {
    // One level only: vertices name sources, never other vertices.
    for (_collada_node* inner : element->children) {
      if (inner->kind != CK_INPUT) continue;
      const char* inner_id = Reference(inner->attributes[CA_SOURCE]);
      if (!inner_id) continue;
      _collada_node* source = Find(scope, CA_ID, inner_id, true);
      // An inner input that names another `vertices` element is refused, which stops any
      // recursion.
      _source_data* data = source && source->kind != CK_VERTICES ? ReadSource(source) : nullptr;
      if (!data) {
        Log("!warning: input source %s not found.\n", inner_id);
        continue;
      }
      list.push_back({_string(inner->Attr(CA_SEMANTIC)), offset, ReadInt(inner->Attr(CA_SET)), data});
    }
    return;
  }
  _source_data* data = ReadSource(element);
  if (!data) return;
  list.push_back({_string(input->Attr(CA_SEMANTIC)), offset, ReadInt(input->Attr(CA_SET)), data});
}

void _reader::ReadSkinController(_collada_node* controller) {
  if (!controller) return;
  // A controller that was already read is not read again; it is only reported.
  if (controller->converted) {
    Log("!warning: instanced skin-controller.\n");
    return;
  }
  _collada_node* skin_element = controller->FindChild(CK_SKIN, true);
  if (!skin_element) {
    Log("!warning: controller without skin!\n");
    return;
  }
  auto skin = std::make_unique<_skin_record>();
  if (const char* id = Reference(skin_element->attributes[CA_SOURCE]))
    skin->source_geometry = Find(root_, CA_ID, id, true);
  else if (!skin_element->attributes[CA_SOURCE].Empty() && root_)
    skin->source_geometry = Find(root_, CA_ID, skin_element->Attr(CA_SOURCE), true);
  if (!skin->source_geometry) Log("!warning: skin source %s not found.\n", skin_element->Attr(CA_SOURCE));

  // Counts every input child, including ones `ReadInput` drops. That count is the number of `v`
  // values per influence, because each input takes a slot in `v` even when its source is unusable.
  auto inputs_of = [&](_collada_node* holder, std::vector<_input_record>& list) {
    if (!holder) return 0u;
    uint32_t n = 0;
    for (_collada_node* input : holder->children)
      if (input->kind == CK_INPUT) {
        ReadInput(list, input, skin_element);
        ++n;
      }
    return n;
  };
  auto find = [](std::vector<_input_record>& list, const char* semantic) -> _input_record* {
    for (_input_record& r : list)
      if (r.semantic.Equals(semantic)) return &r;
    return nullptr;
  };

  std::vector<_input_record> joint_inputs;
  inputs_of(skin_element->FindChild(CK_JOINTS, false), joint_inputs);
  _input_record* joint_names = find(joint_inputs, "JOINT");
  _input_record* bind_matrices = find(joint_inputs, "INV_BIND_MATRIX");
  if (joint_names) {
    // Reads only as many joints as the source's values can fill.
    const uint32_t n = joint_names->source->AvailableCount();
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t token, size;
      if (!GetSourceValue(joint_names->source, i, nullptr, token, size)) break;
      _skin_joint joint;
      ReadWord(joint_names->source->Token(token), joint.name);
      // Identity: indices 0, 5, 10 and 15 are the diagonal. The identity stays in place when no
      // bind matrix can be read.
      for (int k = 0; k < 16; ++k) joint.inverse_bind[k] = (k % 5 == 0) ? 1.0f : 0.0f;
      const _source_data* m = bind_matrices ? bind_matrices->source : nullptr;
      if (m && GetSourceValue(m, i, nullptr, token, size) && token + 16 <= m->ValueCount()) {
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) joint.inverse_bind[c * 4 + r] = ReadFloat(m->Token(token + r * 4 + c));
      } else {
        Log("!warning: joint %s without inverse bind matrix.\n", joint.name.text);
      }
      skin->joints.push_back(std::move(joint));
    }
  }

  _collada_node* weights_element = skin_element->FindChild(CK_VERTEX_WEIGHTS, false);
  if (weights_element) {
    // The first joint of each name; the names stay in skin->joints while the map is used.
    std::unordered_map<std::string_view, int> joint_index;
    for (size_t q = 0; q < skin->joints.size(); ++q)
      joint_index.emplace(std::string_view(skin->joints[q].name.text), static_cast<int>(q));
    std::vector<_input_record> weight_inputs;
    const uint32_t input_count = inputs_of(weights_element, weight_inputs);
    _input_record* joint_input = find(weight_inputs, "JOINT");
    _input_record* weight_input = find(weight_inputs, "WEIGHT");
    // Only a warning; both inputs are still used.
    if (joint_input && joint_names && joint_input->source->array != joint_names->source->array &&
        std::strcmp(joint_input->source->ArrayText(), joint_names->source->ArrayText()) != 0)
      Log("!warning: bind shape joints and vertex weight joints different.\n");
    bool ok;
    int64_t n = ReadInteger(weights_element->Attr(CA_COUNT), ok);
    if (!ok || n < 0) n = 0;
    _collada_node* vcount_element = weights_element->FindChild(CK_VCOUNT, false);
    _collada_node* v_element = weights_element->FindChild(CK_V, false);
    const char* vcount_text = vcount_element ? vcount_element->Attr(CA_TEXT) : "";
    const char* v_text = v_element ? v_element->Attr(CA_TEXT) : "";
    std::vector<uint32_t> vcount, v;
    TokenOffsets(vcount_text, vcount);
    TokenOffsets(v_text, v);
    if (static_cast<int64_t>(vcount.size()) != n) Log("!warning: vertex num and separator_indices.m_num different.\n");
    // Reads no more vertices than either the count attribute or the `vcount` tokens allow.
    const int64_t vertices = std::min<int64_t>(n, static_cast<int64_t>(vcount.size()));
    bool reported = false;
    // Only the first problem is logged per controller read; later ones are counted as reported.
    auto report = [&](const char* what) {
      if (!reported) Log("!warning: %s in skin of %s.\n", what, controller->Id().text);
      reported = true;
    };
    // `s` is the position in `v` of the current influence's first value. For example, with
    // `vcount` "2 1", two inputs and JOINT/WEIGHT at offsets 0/1, vertex 0 reads v[0], v[1] and
    // v[2], v[3], and vertex 1 reads v[4], v[5].
    uint64_t s = 0;
    struct Influence {
      _string name;
      float weight;
      int index;
    };
    std::vector<Influence> influences;
    for (int64_t vertex = 0; vertex < vertices; ++vertex) {
      // A negative or malformed `vcount` entry gives no influences for that vertex.
      const int c = std::max(0, ReadTokenInt(vcount_text + vcount[vertex]));
      influences.clear();
      for (int k = 0; k < c; ++k, s += input_count) {
        if (!joint_input || !weight_input) {
          report("influence without JOINT or WEIGHT input");
          break;
        }
        const uint64_t j_at = s + static_cast<uint64_t>(std::max(0, joint_input->offset));
        const uint64_t w_at = s + static_cast<uint64_t>(std::max(0, weight_input->offset));
        if (j_at >= v.size() || w_at >= v.size()) {
          report("influence past the end of v");
          break;
        }
        const int j = ReadTokenInt(v_text + v[j_at]);
        const int w = ReadTokenInt(v_text + v[w_at]);
        uint32_t jt, wt, size;
        // The `v` values index the JOINT and WEIGHT sources. A bad index skips only this
        // influence, and `s` still advances.
        if (j < 0 || w < 0 || !GetSourceValue(joint_input->source, static_cast<uint32_t>(j), nullptr, jt, size) ||
            !GetSourceValue(weight_input->source, static_cast<uint32_t>(w), nullptr, wt, size)) {
          report("influence index out of range");
          continue;
        }
        Influence inf;
        ReadWord(joint_input->source->Token(jt), inf.name);
        inf.weight = ReadFloat(weight_input->source->Token(wt));
        const auto joint = joint_index.find(std::string_view(inf.name.text));
        inf.index = joint == joint_index.end() ? -1 : joint->second;
        if (inf.index < 0) {
          report("influence joint not in the joint list");
          continue;
        }
        influences.push_back(std::move(inf));
      }
      // Strongest first; `stable_sort` keeps the `v` order among equal weights.
      std::stable_sort(influences.begin(), influences.end(),
                       [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
      _skin_weights record;
      float sum = 0;
      // At most four influences are kept. The strongest is always kept, and the others only when
      // their weight is above 0.05; the negated comparison also drops NaN. For example, 0.6, 0.3
      // and 0.04 keep 0.6 and 0.3, which sum to 0.9 and become 0.667 and 0.333.
      for (size_t q = 0; q < influences.size() && q < 4; ++q) {
        if (q > 0 && !(influences[q].weight > 0.05f)) continue;
        const int r = record.influences++;
        record.joint_names[r] = influences[q].name;
        record.weights[r] = influences[q].weight;
        record.joint_indices[r] = influences[q].index;
        sum += influences[q].weight;
      }
      if (record.influences > 0) {
        if (sum > 0) {
          for (int r = 0; r < record.influences; ++r) record.weights[r] /= sum;
        } else {
          // Nothing to normalise by: the strongest influence takes it all.
          record.influences = 1;
          record.weights[0] = 1.0f;
        }
      }
      // One record per vertex, even one with no influences, so record k belongs to vertex k.
      skin->vertices.push_back(std::move(record));
    }
  }
  // Stored even when no joints or weights were read, so a later call sees this controller as
  // already read.
  controller->converted = Own(std::move(skin));
}

}  // namespace _collada2
