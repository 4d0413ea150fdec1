// COLLADA documents read into a tree of element records (TinyXML visitor), with the lookups,
// source arrays, inputs and skin controllers that the scene converter walks.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/engine_strings.h"
#include "scene/animation_clip.h"

class _stream;

// Element kinds: the element names the converter cares about; 0 for any other name.
enum _collada_kind : int {
  CK_UNKNOWN = 0,
  CK_ASSET, CK_UP_AXIS, CK_LIBRARY_VISUAL_SCENES, CK_VISUAL_SCENE, CK_NODE, CK_INSTANCE_CONTROLLER,
  CK_SKELETON, CK_LIBRARY_CONTROLLERS, CK_CONTROLLER, CK_SKIN, CK_JOINTS, CK_VERTEX_WEIGHTS, CK_VCOUNT,
  CK_V, CK_BIND_SHAPE_MATRIX, CK_LIBRARY_ANIMATIONS, CK_ANIMATION, CK_SAMPLER, CK_CHANNEL,
  CK_LIBRARY_GEOMETRIES, CK_GEOMETRY, CK_MESH, CK_SOURCE, CK_VERTICES, CK_FLOAT_ARRAY, CK_NAME_ARRAY,
  CK_IDREF_ARRAY, CK_TECHNIQUE_COMMON, CK_ACCESSOR, CK_TRIANGLES, CK_INPUT, CK_P, CK_INSTANCE_GEOMETRY,
  CK_LIBRARY_MATERIALS, CK_MATERIAL, CK_INSTANCE_MATERIAL, CK_BIND_MATERIAL, CK_LIBRARY_EFFECTS,
  CK_EFFECT, CK_INSTANCE_EFFECT, CK_PROFILE_COMMON, CK_TECHNIQUE, CK_DIFFUSE, CK_BUMP, CK_TRANSPARENT,
  CK_AMBIENT, CK_COLOR, CK_TEXTURE, CK_SAMPLER2D, CK_SURFACE, CK_INIT_FROM, CK_NEWPARAM, CK_IMAGE,
  CK_LIBRARY_IMAGES, CK_REPEATU, CK_REPEATV, CK_WRAPU, CK_WRAPV, CK_PARAM, CK_LIBRARY_LIGHTS, CK_LIGHT,
  CK_INSTANCE_LIGHT, CK_POINT, CK_SPOT, CK_DIRECTIONAL, CK_FALLOFF_ANGLE, CK_INTENSITY,
  CK_LIBRARY_CAMERAS, CK_CAMERA, CK_INSTANCE_CAMERA, CK_OPTICS, CK_PERSPECTIVE,
  CK_FOV,  // "xfov" and "yfov"
  CK_ASPECT_RATIO, CK_ZNEAR, CK_ZFAR, CK_MATRIX, CK_TRANSLATE_FRAME_U, CK_TRANSLATE_FRAME_V,
  CK_INSTANCE_NODE, CK_VISIBILITY, CK_EMISSION,
  CK_RATE, CK_ACCELERATION_X, CK_ACCELERATION_Y, CK_ACCELERATION_Z, CK_APERTURE_X, CK_APERTURE_Y,
  CK_MAX_ANGLE, CK_MAX_INITIAL_LIFETIME, CK_MAX_INITIAL_VELOCITY, CK_MIN_INITIAL_LIFETIME,
  CK_MIN_INITIAL_VELOCITY, CK_TYPE, CK_GLOW, CK_LENSFLARE, CK_SHADOW, CK_FLICKER, CK_SHADER,
  CK_ACTIVE_INDEX, CK_VELOCITY, CK_ALPHA,
};

// Kind of an element name (exact, case-sensitive).
int ColladaKind(const char* name);

// Elements the lookups of the reader and the converter looked at: probes of the document's
// index, elements a search below an element visited, ancestors compared. Tests hold it to the
// size of a document.
extern uint64_t collada_lookup_steps;

// The attribute texts an element keeps, in this order.
enum _collada_attribute : int {
  CA_ID, CA_SID, CA_NAME, CA_TYPE, CA_URL, CA_TEXT, CA_SOURCE, CA_COUNT, CA_STRIDE, CA_OFFSET,
  CA_SEMANTIC, CA_SET, CA_TARGET, CA_TEXTURE, CA_COUNT_OF_ATTRIBUTES
};

// Animation track slots of an element.
enum _collada_track : int {
  TRACK_POSITION, TRACK_ORIENTATION, TRACK_FOV, TRACK_TRANSLATE_U, TRACK_TRANSLATE_V, TRACK_VISIBILITY,
  TRACK_INTENSITY, TRACK_RATE, TRACK_SHADER, TRACK_ACTIVE_INDEX, TRACK_VELOCITY, TRACK_ALPHA,
  TRACK_COUNT
};
// "position", "orientation", ... as used in track file names.
extern const char* const kColladaTrackNames[TRACK_COUNT];

// Base of whatever the reader or converter made from an element.
struct _collada_converted {
  virtual ~_collada_converted() = default;
};

// Text of an attribute or of an element's content. The reader keeps the characters for as
// long as its document lives; absent attributes read "" (or their default).
struct _collada_text {
  const char* text = "";
  int32_t length = 0;

  bool Equals(const char* t) const { return std::strcmp(text, t) == 0; }
  bool Empty() const { return length == 0; }
};

struct _collada_node {
  int kind = CK_UNKNOWN;
  _collada_text attributes[CA_COUNT_OF_ATTRIBUTES];
  _collada_converted* converted = nullptr;  // owned by the reader
  _collada_node* parent = nullptr;
  _array<_collada_node*> children;
  // Place in the document, set when the reader indexes it: preorder number, that of the last
  // descendant, depth and index among the parent's children.
  uint32_t order = 0, last = 0, depth = 0, sibling = 0;
  // Channels of one sampler share its tracks.
  std::shared_ptr<const _key_tree_node> tracks[TRACK_COUNT];

  _collada_node();
  ~_collada_node();
  _collada_node(const _collada_node&) = delete;
  _collada_node& operator=(const _collada_node&) = delete;

  const _collada_text& Id() const { return attributes[CA_ID]; }
  const char* Attr(int a) const { return attributes[a].text; }

  _collada_node* FindChild(int kind, bool deep) const;
  void CollectChildren(_array<_collada_node*>& list, int kind, bool deep) const;
  _collada_node* FindById(const char* text, bool deep) const;
  _collada_node* FindBySid(const char* text, bool deep) const;
  _collada_node* FindByName(const char* text, bool deep) const;
};

struct _source_param {
  _string name;
  uint32_t size = 1;    // 16 for "float4x4"
  uint32_t offset = 0;  // within the stride
};

// The values of an array element: its text (kept by the reader) and where each value starts
// in it. Sources that name one array share it.
struct _source_array {
  const char* text = "";
  std::vector<uint32_t> token_offsets;
};

// A "source" read through its accessor. Value i of a param lies at token
// i * stride + param offset + accessor offset.
struct _source_data : _collada_converted {
  const _source_array* array = nullptr;  // null when the source names no usable array
  int64_t count = 0, stride = 1, offset = 0;
  std::vector<_source_param> params;

  uint32_t ValueCount() const { return array ? static_cast<uint32_t>(array->token_offsets.size()) : 0; }
  // Entries from 0 whose values all lie inside the array.
  uint32_t AvailableCount() const;
  const char* Token(uint32_t index) const { return array->text + array->token_offsets[index]; }
  const char* ArrayText() const { return array ? array->text : ""; }
};

struct _input_record {
  _string semantic;
  int offset = 0;
  int set = 0;
  _source_data* source = nullptr;
};

struct _skin_joint {
  _string name;
  float inverse_bind[16];
  _collada_node* element = nullptr;  // set by the converter
};

struct _skin_weights {
  int influences = 0;
  _string joint_names[4];
  float weights[4] = {0, 0, 0, 0};
  int joint_indices[4] = {-1, -1, -1, -1};
};

struct _skin_record : _collada_converted {
  _collada_node* source_geometry = nullptr;
  std::vector<_skin_joint> joints;
  std::vector<_skin_weights> vertices;
  bool joints_bound = false;  // the converter has looked up every joint's element
};

struct _scene_geometry;
struct _light_record;
struct _scene_node;
struct _sampler_keys;

namespace _collada2 {

class _reader : public TiXmlVisitor {
public:
  explicit _reader(_stream* stream);
  ~_reader() override;
  _reader(const _reader&) = delete;
  _reader& operator=(const _reader&) = delete;

  bool Parse();
  bool VisitEnter(const TiXmlElement& element, const TiXmlAttribute* first_attribute) override;
  bool VisitExit(const TiXmlElement& element) override;
  _collada_node* CreateNode(const TiXmlElement& element);

  // Null (with a warning) when the source has no usable accessor or array.
  _source_data* ReadSource(_collada_node* source);
  void ReadInput(std::vector<_input_record>& list, _collada_node* input, _collada_node* scope);
  // Token index of value i of the named param (else the first param); false (warned) when it
  // lies outside the array. size gets the param's size.
  bool GetSourceValue(const _source_data* data, uint32_t i, const char* param_name, uint32_t& token,
                      uint32_t& size);
  void ReadSkinController(_collada_node* controller);

  // The whole conversion into "data://" + out (folders below the first data root).
  void WriteScene(const char* out);
  // The same with the files under data_root (a folder path ending in '/'); the log lines still
  // name "data://" + out.
  void WriteScene(const char* out, const char* data_root);

  _collada_node* Root() const { return root_; }

  // The element FindById, FindBySid or FindByName (attribute CA_ID, CA_SID or CA_NAME) of from
  // would find, from an index of the document made at the first call.
  _collada_node* Find(const _collada_node* from, int attribute, const char* text, bool deep);
  _scene_node* SceneRoot() const { return scene_root_; }

  // Takes ownership of a converted object.
  template <class T>
  T* Own(std::unique_ptr<T> object) {
    T* raw = object.get();
    owned_.push_back(std::move(object));
    return raw;
  }

  // Converter steps.
  void WriteAnimation(_collada_node* animation);
  _scene_node* BuildSceneNode(_collada_node* element, _scene_node** slot, _scene_node* parent);
  void ResolveMaterial(_string& material, _collada_node* instance);
  void WriteGeometry(_collada_node* geometry);
  _light_record* WriteLight(_collada_node* light, _collada_node* node);
  void WriteEmitter(_collada_node* node);

  _string output_root;  // "data://" + out: the text the log lines name
  _string output_dir;   // where the files go

  // A log line of the reader. While a conversion runs, lines are gathered: at the end of each
  // of its steps every different line is logged once, with the number of times it came when
  // more than once.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Bytes a conversion may write: a multiple of the document's size.
  uint64_t OutputLimit() const;
  // Scene nodes a conversion may build: a multiple of the elements, at least a floor.
  uint32_t SceneNodeLimit() const;

private:
  _stream* stream_;
  _collada_node* root_ = nullptr;
  _collada_node* current_ = nullptr;
  std::vector<std::unique_ptr<_collada_converted>> owned_;
  struct _index;
  std::unique_ptr<_index> index_;
  // Characters of the attributes and texts of the document's elements.
  std::vector<std::unique_ptr<char[]>> text_blocks_;
  char* text_cursor_ = nullptr;
  size_t text_block_left_ = 0;

  _collada_text Keep(const char* text);

  _collada_node* library_geometries_ = nullptr;
  _collada_node* library_controllers_ = nullptr;
  _collada_node* library_animations_ = nullptr;
  _collada_node* library_materials_ = nullptr;
  _collada_node* library_effects_ = nullptr;
  _collada_node* library_images_ = nullptr;
  _collada_node* library_lights_ = nullptr;
  _collada_node* visual_scene_ = nullptr;

  _scene_node* scene_root_ = nullptr;
  uint32_t scene_node_count_ = 0;
  uint32_t build_depth_ = 0;
  bool scene_limit_reported_ = false;
  uint32_t element_count_ = 0;

  // Lines gathered while a conversion runs, in the order they first came, with their counts.
  bool gathering_ = false;
  std::vector<std::pair<std::string, uint64_t>> gathered_;
  std::unordered_map<std::string, size_t> gathered_at_;
  void FlushLog();

  uint64_t output_written_ = 0;
  bool output_cut_ = false;  // once cut, nothing more is written
  // Takes bytes of the conversion's output for the file at path; false (said once) when they
  // would pass the limit: then nothing of them is written.
  bool TakeOutput(const char* path, uint64_t bytes);
  // A text written whole to a new file at path, or nothing.
  void WriteFileText(const char* path, const std::string& text);
  // One line of a list file, within the limit.
  void WriteLine(_stream& out, const std::string& line);

  // Keys of a sampler read for the channels of an animation, and the tracks made from them.
  std::map<std::pair<const _collada_node*, const _collada_node*>, _collada_converted*> sampler_keys_;
  std::unordered_set<const _collada_node*> emitters_written_;
  // Channel target parts resolved below an element.
  std::map<std::pair<const _collada_node*, std::string>, _collada_node*> target_parts_;
  // Arrays by their element, read once for all the sources that name them.
  std::unordered_map<const _collada_node*, std::unique_ptr<_source_array>> arrays_;
  // Sources that could not be read, with the line that says why (said again at each use).
  std::unordered_map<const _collada_node*, std::string> refused_sources_;
  // What a light holds itself, looked up once however often it is instanced.
  struct _light_facts {
    bool typed = false;
    std::string type_lines;
    _collada_node* switches[4] = {};  // "_glow", "_lensflare", "_shadow", "_flicker" below the light
  };
  std::unordered_map<const _collada_node*, _light_facts> light_facts_;
  // Elements being built into scene nodes, from the visual scene down to the current one.
  std::unordered_map<const _collada_node*, uint32_t> building_;

  bool OutputFileName(_string& path, const char* folder, const char* id, const char* suffix);
  // The document's path for log lines.
  const char* Source() const;
  _collada_node* ResolveTargetPart(_collada_node* from, const char* part);
  _collada_node* LookUpTargetPart(_collada_node* from, const char* part);
  _sampler_keys* SamplerKeys(_collada_node* animation, const char* sampler_id);
  friend struct _scene_writer;
};

}  // namespace _collada2

// Reads a row-major 4x4 matrix of 16 numbers from text into column order; false (out
// untouched) when fewer than 16 numbers are there.
bool ReadColladaMatrix(const char* text, float out[16]);
