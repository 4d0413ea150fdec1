// Materials and their image layers: defaults, image loading with extension fall-back and
// normal-map generation, texture upload and the material script.
#include "scene/material.h"

#include <GL/glew.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/load_budget.h"
#include "core/log.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "scene/default_textures.h"
#include "scene/image.h"
#include "scene/image_codecs.h"

uint64_t picture_file_probes = 0;
uint64_t picture_folder_listings = 0;

namespace {

const char* const kLayerNames[kGmaterialLayerCount] = {"color", "normal", "mask",  "emissive",
                                                        "aux0",  "aux1",   "aux2", "aux3"};

// Tried in this order; the first that opens wins.
const char* const kImageExtensions[] = {".pvr", ".jpg", ".tga", ".png", ".hdr"};

constexpr float kDefaultNormalStrength = 0.25f;

// What a probe for a picture file costs the load's picture budget: as much as a 32 x 32
// picture, so a load's names find files in proportion to what they may decode.
constexpr uint64_t kPictureProbeBytes = 4096;

// Depth of _contained_image_paths guards.
int contained_image_paths = 0;

_string LayerObjectName(const _gmaterial2* owner, int32_t index) {
  _string name;
  MakeChildName(name, owner->name.text, GmaterialLayerName(index));
  return name;
}

// Textures made at start-up are shared by every user and never deleted by one of them.
bool IsSharedTexture(unsigned int texture) {
  if (texture == 0) return true;
  for (unsigned int t : solid_color_textures)
    if (t == texture) return true;
  return texture == default_cube_map || texture == vignette_texture;
}

// Holders of the textures a load shares between layers (the layers and the load itself); a
// texture not listed has one holder.
std::unordered_map<unsigned int, uint32_t> texture_holders;

unsigned int HoldTexture(unsigned int texture) {
  if (!IsSharedTexture(texture)) {
    auto [holders, added] = texture_holders.try_emplace(texture, 1);
    ++holders->second;
  }
  return texture;
}

void ReleaseTexture(unsigned int& texture) {
  if (!IsSharedTexture(texture)) {
    const auto holders = texture_holders.find(texture);
    if (holders == texture_holders.end() || --holders->second == 0) {
      if (holders != texture_holders.end()) texture_holders.erase(holders);
      glDeleteTextures(1, &texture);
    }
  }
  texture = 0;
}

// What a layer keeps of a picture: its texture and what it is (kind, format, sizes). The
// pixels only the GL texture needs, and the file's bytes, are not kept.
struct _layer_picture {
  _string file_name;  // the file found
  unsigned int texture = 0;
  bool usable = false;  // decoded and uploaded
  std::unique_ptr<_image> description;
};

std::unique_ptr<_image> DescriptionOf(const _image& picture) {
  auto description = std::make_unique<_image>(nullptr, false);
  description->kind = picture.kind;
  description->format = picture.format;
  description->width = picture.width;
  description->height = picture.height;
  description->depth = picture.depth;
  description->faces = picture.faces;
  description->surfaces = picture.surfaces;
  description->mip_count = picture.mip_count;
  description->refusal = picture.refusal;
  return description;
}

// The pictures layers loaded while a _shared_layer_pictures lives, by the name asked for and
// by the file found, each with its upload flags; normal maps by their strength too. The pixels
// of the last file decoded are kept for a normal map made from it next, and files that gave no
// picture are known by their refusal, so a file is decoded once.
struct _picture_cache {
  std::vector<_layer_picture> pictures;
  std::unordered_map<std::string, size_t> keys;
  std::unique_ptr<_image> kept;
  std::string kept_file;
  std::unordered_map<std::string, uint8_t> undecodable;
  // Names (up to their extension) under which no file was found: not looked for again.
  std::unordered_set<std::string> missing;
  // The first name each file (device, inode) was found under: another name of it finds the
  // same picture without reading the file again.
  std::map<std::pair<uint64_t, uint64_t>, std::string> files;
  // Folders listed for names in another letter case, by the folder's (device, inode) whatever
  // the spelling that reached it: each file's name in lower case, first listed first.
  std::map<std::pair<uint64_t, uint64_t>, std::unordered_map<std::string, std::string>> listings;
};
_picture_cache* picture_cache = nullptr;
int picture_cache_users = 0;
const char* picture_group = "";

// kind: '?' for the name asked for, '=' for the file found. A normal map's key goes on after a
// NUL, which no name holds, with its strength.
std::string PictureKey(char kind, const float* normal_strength, const char* name, size_t length, uint32_t flags) {
  std::string key = std::to_string(flags) + picture_group + kind + std::string(name, length);
  if (normal_strength) {
    uint32_t bits;
    std::memcpy(&bits, normal_strength, sizeof bits);
    key += '\0' + std::to_string(bits);
  }
  return key;
}

// A copy of a picture that holds its texture once more.
_layer_picture Held(const _layer_picture& picture) {
  _layer_picture copy;
  copy.file_name = picture.file_name;
  copy.texture = HoldTexture(picture.texture);
  copy.usable = picture.usable;
  copy.description = DescriptionOf(*picture.description);
  return copy;
}

// The picture a key names, held for the caller; false when there is none.
bool TakeSharedPicture(const std::string& key, _layer_picture& out) {
  if (!picture_cache || key.empty()) return false;
  const auto found = picture_cache->keys.find(key);
  if (found == picture_cache->keys.end()) return false;
  out = Held(picture_cache->pictures[found->second]);
  return true;
}

void SharePicture(const std::string& asked, const std::string& file, const _layer_picture& picture) {
  if (!picture_cache || file.empty()) return;
  picture_cache->keys[asked] = picture_cache->keys[file] = picture_cache->pictures.size();
  picture_cache->pictures.push_back(Held(picture));
}

void RememberAskedName(const std::string& asked, const std::string& file) {
  if (!picture_cache || asked.empty()) return;
  const auto found = picture_cache->keys.find(file);
  if (found != picture_cache->keys.end()) picture_cache->keys[asked] = found->second;
}

// The picture of a file for this load: its kept pixels (taken over by a normal map, which
// changes them), an empty image when it gave none before, else a new decode of the file, which
// is read only then. source points to the image to use, which loaded owns unless the cache
// keeps it. False when the file does not open.
bool PictureOfFile(const std::string& file, bool consume, std::unique_ptr<_image>& loaded, _image*& source) {
  if (picture_cache) {
    if (picture_cache->kept && picture_cache->kept_file == file) {
      if (consume) {
        loaded = std::move(picture_cache->kept);
        picture_cache->kept_file.clear();
        source = loaded.get();
      } else {
        source = picture_cache->kept.get();
      }
      return true;
    }
    const auto refused = picture_cache->undecodable.find(file);
    if (refused != picture_cache->undecodable.end()) {
      loaded = std::make_unique<_image>(nullptr, false);
      loaded->refusal = refused->second;
      source = loaded.get();
      return true;
    }
    // Only one file's pixels are kept at a time, and they go before the next file is read.
    picture_cache->kept.reset();
    picture_cache->kept_file.clear();
  }
  auto* stream = new _stream(file.c_str(), IO_READ);
  if (!stream->is_open) {
    delete stream;
    return false;
  }
  // The image decodes the file's bytes where they were read, and drops them once decoded.
  loaded = std::make_unique<_image>(nullptr, false);
  loaded->DecodeStream(stream);
  loaded->ReplaceEncoded(nullptr);
  source = loaded.get();
  if (!picture_cache) return true;
  if (!loaded->pixels.data) {
    picture_cache->undecodable[file] = loaded->refusal;
  } else if (!consume) {
    picture_cache->kept = std::move(loaded);
    picture_cache->kept_file = file;
  }
  return true;
}

// The part of an image file name OpenImageWithFallback keeps: a three-letter extension is
// replaced, anything else gets the candidates appended.
size_t ImageNameStem(const char* file) {
  const char* name = LastPathPart(file);
  const char* dot = std::strrchr(name, '.');
  return dot && dot != name && std::strlen(dot + 1) == 3 ? static_cast<size_t>(dot - file) : std::strlen(file);
}

// "a.jpg" gives "a_nrm.png", "a" gives "a_nrm.png"; a dot in a folder name does not count.
_string NormalMapName(const _string& image_name) {
  const char* file = LastPathPart(image_name.text);
  const char* dot = std::strrchr(file, '.');
  _string result;
  result.Assign(image_name.text, dot ? static_cast<size_t>(dot - image_name.text) : image_name.length);
  result.Append("_nrm.png");
  return result;
}

// True when the options ask for a normal map; strength gets the number after "normal".
bool NormalMapStrength(const char* options, float& strength) {
  const char* at = options ? std::strstr(options, "normal") : nullptr;
  if (!at) return false;
  const char* after = at + 6;
  strength = kDefaultNormalStrength;
  if (std::strlen(after) >= 2) {
    float value;
    // A non-finite strength would turn every texel into an undefined byte.
    if (std::sscanf(after + 1, "%f", &value) == 1 && std::isfinite(value)) strength = value;
  }
  return true;
}

// A picture file a name finds: the candidate naming it (as spelled, protocol included) and
// the file's identity.
struct _found_image {
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Whether one candidate names a regular file, probed without reading it. Each probe is charged
// to the load's picture budget: refused is set, and nothing found, once it refuses.
bool ProbeImageFile(const std::string& candidate, _found_image& found, bool& refused) {
  if (!ChargeLoad(_load_cost::picture_bytes, kPictureProbeBytes)) {
    refused = true;
    return false;
  }
  ++picture_file_probes;
  _string resolved;
  struct stat st;
  if (!ResolveExistingPath(candidate.c_str(), resolved) || stat(resolved.text, &st) != 0) return false;
  found.path = candidate;
  found.device = static_cast<uint64_t>(st.st_dev);
  found.inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

// A path with one spelling for every way of writing it: '\\' as '/', no empty or "." segment
// (a ".." never gets this far). A trailing separator stays; a relative path that names its own
// folder is "./". The protocol, if any, is kept as it is.
std::string CanonicalPath(const std::string& path) {
  const size_t protocol = path.find("://");
  const size_t start = protocol == std::string::npos ? 0 : protocol + 3;
  std::string out = path.substr(0, start);
  const size_t body = out.size();
  bool absolute = false, trailing = false;
  size_t at = start;
  while (at < path.size()) {
    size_t end = at;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
    const size_t length = end - at;
    if (end == start && end < path.size()) absolute = true;
    if (length && !(length == 1 && path[at] == '.')) {
      if (out.size() > body || absolute) out += '/';
      out.append(path, at, length);
      trailing = false;
    } else {
      trailing = true;
    }
    if (end < path.size()) trailing = true;
    at = end + 1;
  }
  if (out.size() == body) return out + (absolute ? "/" : "./");
  if (trailing) out += '/';
  return out;
}

std::string LowerCase(const char* text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The folders a folder name (with its protocol) stands for, in the order files are looked
// for: every data root's for "data://". None for names the exact candidates could not reach.
std::vector<std::string> ListedDirectories(const std::string& folder) {
  std::vector<std::string> directories;
  _io_protocol protocol;
  const char* relative = GetIOProtocol(folder.c_str(), protocol);
  if (protocol == IO_PROTOCOL_UNDEFINED || std::strstr(relative, "..")) return directories;
  if (protocol == IO_PROTOCOL_DATA) {
    for (int i = 0; i < kIoRootsPerProtocol; ++i) {
      std::string root = GetIORoot("data://", i);
      if (root.empty()) break;
      if (root.back() != '/') root += '/';
      directories.push_back(CanonicalPath(root + relative + "/"));
    }
  } else {
    directories.push_back(CanonicalPath(std::string(*relative ? relative : ".") + "/"));
  }
  return directories;
}

using _folder_listing = std::unordered_map<std::string, std::string>;

// What one listed name costs the load: its two spellings and the table's node around them.
uint64_t ListedNameBytes(size_t length) { return 2 * (length + 1) + 96; }

// The (device, inode) of a directory; false when there is none.
bool DirectoryIdentity(const std::string& directory, std::pair<uint64_t, uint64_t>& identity) {
  struct stat st;
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

// The files of a directory by their names in lower case (the first listed of each). While a
// load shares pictures, a directory is listed once for all the spellings that reach it. Each
// name is charged to the load's picture budget before it is kept: refused is set, and the
// listing left empty, once the budget refuses.
const _folder_listing& ListFolder(const std::string& directory, _folder_listing& unshared, bool& refused) {
  std::pair<uint64_t, uint64_t> identity;
  if (!DirectoryIdentity(directory, identity)) return unshared;
  if (picture_cache) {
    const auto listed = picture_cache->listings.find(identity);
    if (listed != picture_cache->listings.end()) return listed->second;
  }
  _folder_listing names;
  if (DIR* dir = opendir(directory.c_str())) {
    ++picture_folder_listings;
    while (const dirent* entry = readdir(dir)) {
      if (!ChargeLoad(_load_cost::picture_bytes, ListedNameBytes(std::strlen(entry->d_name)))) {
        refused = true;
        names.clear();
        break;
      }
      names.emplace(LowerCase(entry->d_name), entry->d_name);
    }
    closedir(dir);
  }
  if (picture_cache) return picture_cache->listings[identity] = std::move(names);
  unshared = std::move(names);
  return unshared;
}

// Level shaders now and then name a picture in another letter case than its file has (the game
// reads its archives blind to case). The folder's file whose name matches a candidate ignoring
// case, the earlier candidate first, under its own name.
bool FindIgnoringCase(const char* file, size_t stem, _found_image& found, bool& refused) {
  const char* name = LastPathPart(file);
  const std::string folder(file, static_cast<size_t>(name - file));  // with its protocol
  const std::string stem_name = LowerCase(std::string(name, static_cast<size_t>(file + stem - name)).c_str());
  for (const std::string& directory : ListedDirectories(folder)) {
    _folder_listing unshared;
    const _folder_listing& listing = ListFolder(directory, unshared, refused);
    if (refused) return false;
    for (const char* extension : kImageExtensions) {
      const auto match = listing.find(stem_name + extension);
      if (match == listing.end()) continue;
      if (ProbeImageFile(folder + match->second, found, refused)) return true;
      if (refused) return false;
      break;
    }
  }
  return false;
}

// The file a picture name finds among its candidates; false when none is there.
bool FindImageFile(const char* file, _found_image& found) {
  if (!file || !*file) return false;
  const size_t stem = ImageNameStem(file);
  bool refused = false;
  for (const char* extension : kImageExtensions) {
    if (ProbeImageFile(std::string(file, stem) + extension, found, refused)) return true;
    if (refused) return false;
  }
  return FindIgnoringCase(file, stem, found, refused);
}

// The picture a file name finds, its texture uploaded with flags (held by the caller); false
// when no file is found. With a normal_strength it is the normal map made from the file,
// written beside it (the picture's file name is then the written one). While a load shares
// pictures, one made before is taken.
bool ObtainPicture(const char* file, uint32_t flags, const float* normal_strength, _layer_picture& picture) {
  const bool shared = picture_cache && file && *file;
  const size_t stem = shared ? ImageNameStem(file) : 0;
  const std::string asked = shared ? PictureKey('?', normal_strength, file, stem, flags) : std::string();
  if (TakeSharedPicture(asked, picture)) return true;
  // A name that found no file is not looked for again in this load, however it is spelled.
  const std::string name = shared ? CanonicalPath(std::string(file, stem)) : std::string();
  if (shared && picture_cache->missing.count(name)) return false;
  _found_image found;
  if (!FindImageFile(file, found)) {
    if (shared) picture_cache->missing.insert(name);
    return false;
  }
  // Another name of a file found before stands for the name it was found under.
  if (shared)
    found.path = picture_cache->files.emplace(std::make_pair(found.device, found.inode), found.path).first->second;
  const std::string found_key =
      shared ? PictureKey('=', normal_strength, found.path.data(), found.path.size(), flags) : std::string();
  if (TakeSharedPicture(found_key, picture)) {
    RememberAskedName(asked, found_key);
    return true;
  }
  std::unique_ptr<_image> loaded;
  _image* source = nullptr;
  if (!PictureOfFile(found.path, normal_strength != nullptr, loaded, source)) return false;
  picture.file_name = found.path.c_str();
  bool decoded = source->pixels.data != nullptr;
  bool normal_map = false;
  std::future<_stream*> encoding;
  // The normal map and its PNG derive from the file: both are charged before they are made,
  // the PNG at its largest until it is there. A map the load refuses leaves the picture
  // refused: nothing is uploaded or written for it.
  uint64_t reserved = 0;
  if (normal_strength && decoded && source->IsCompressed()) {
    engine_log("!warning: no normal map from the compressed image %s.\n", picture.file_name.text);
  } else if (normal_strength && decoded) {
    reserved = EncodedPNGBound(source->pixels.width, source->pixels.height, 3);
    uint8_t refusal = IMAGE_OVER_LOAD_BUDGET;
    if (ChargeLoad(_load_cost::picture_bytes, reserved)) {
      normal_map = source->ComputeNormalMap(*normal_strength);
      refusal = source->refusal;
    } else {
      reserved = 0;
    }
    if (normal_map) {
      // The file's PNG is encoded while the texture uploads: both only read the normals, and
      // for a large picture each takes seconds.
      try {
        encoding = std::async(std::launch::async, [source] {
          return EncodePNGImage(*source, kDerivedPngLevel, false, kDerivedPngStrategy);
        });
      } catch (const std::system_error&) {
        _stream* png = EncodePNGImage(*source, kDerivedPngLevel, false, kDerivedPngStrategy);
        RefundLoad(_load_cost::picture_bytes, reserved - std::min<uint64_t>(reserved, png ? png->size : 0));
        if (png) TakePNGImage(*source, png);
      }
    } else {
      RefundLoad(_load_cost::picture_bytes, reserved);
      source->ClearDecoded();
      source->refusal = refusal;
      decoded = false;
    }
  }
  // Uploaded before anything is given up, so a reload that fails keeps the old texture.
  const bool uploaded = UploadTexture2D(picture.texture, source, flags);
  if (encoding.valid()) {
    _stream* png = encoding.get();
    RefundLoad(_load_cost::picture_bytes, reserved - std::min<uint64_t>(reserved, png ? png->size : 0));
    if (png) TakePNGImage(*source, png);
  }
  picture.usable = decoded && uploaded;
  picture.description = DescriptionOf(*source);
  if (normal_map && picture.usable) {
    const _string target = NormalMapName(picture.file_name);
    _stream out(target.text, IO_WRITE);
    if (out.is_open && source->SaveEncoded(&out)) {
      picture.file_name = out.directory;
      picture.file_name.Append(out.file_name);
      // The file is there now, for its own name and for the names of its folder.
      if (picture_cache) {
        picture_cache->missing.erase(CanonicalPath(std::string(target.text, ImageNameStem(target.text))));
        const char* last = LastPathPart(target.text);
        for (const std::string& directory : ListedDirectories(std::string(target.text, size_t(last - target.text)))) {
          std::pair<uint64_t, uint64_t> identity;
          if (DirectoryIdentity(directory, identity)) picture_cache->listings.erase(identity);
        }
      }
    } else {
      engine_log("!warning: cannot write the normal map %s.\n", target.text);
    }
  }
  SharePicture(asked, found_key, picture);
  return true;
}

}  // namespace

const char* GmaterialLayerName(int32_t index) {
  return index >= 0 && index < kGmaterialLayerCount ? kLayerNames[index] : "";
}

unsigned int DefaultLayerTexture(int32_t index) {
  return index >= 0 && index < kSolidColorTextureCount ? solid_color_textures[index] : 0u;
}

// ---------------------------------------------------------------------------------------------
// Layers

_gmaterial2_layer::_gmaterial2_layer(_gmaterial2* owner_material, int32_t layer_index)
    : _class(CT_GMATERIAL_LAYER, LayerObjectName(owner_material, layer_index).text),
      owner(owner_material),
      texture(DefaultLayerTexture(layer_index)),
      index(layer_index) {}

_gmaterial2_layer::~_gmaterial2_layer() {
  ReleaseTexture(texture);
  delete image;
  image = nullptr;
}

bool _gmaterial2_layer::HasDefaultTexture() const { return texture == DefaultLayerTexture(index); }

void _gmaterial2_layer::LoadImage(const char* file, const char* options, uint32_t flags) {
  // A name that a data file gave and that leaves the data root is not opened; the layer
  // goes on as it is.
  if (contained_image_paths > 0 && file && *file && !IsContainedDataPath(file, "image")) return;
  // A picture loaded alone is a load of its own; within a model or a level it joins theirs.
  const _load_scope load(file);
  float strength = 0.0f;
  const bool normal_map_asked = NormalMapStrength(options, strength);
  _layer_picture picture;
  if (!ObtainPicture(file, flags, normal_map_asked ? &strength : nullptr, picture)) {
    // A reload that finds nothing keeps the picture the layer shows.
    if (image) {
      engine_log("!warning: image %s not found, %s keeps its image.\n", file ? file : "", name.text);
      return;
    }
    ReleaseTexture(texture);
    texture = DefaultLayerTexture(index);
    return;
  }

  if (image && !picture.usable) {
    // A picture refused for a limit or for its data has said so.
    if (picture.description->refusal == IMAGE_ACCEPTED)
      engine_log("!warning: image %s cannot be used, %s keeps its image.\n", picture.file_name.text, name.text);
    ReleaseTexture(picture.texture);
    return;
  }

  ReleaseTexture(texture);
  delete image;
  image = picture.description.release();
  texture = picture.texture;
  upload_flags = flags;
  file_name = picture.file_name;
  owner->UploadTextures();
}

// ---------------------------------------------------------------------------------------------
// Materials

_gmaterial2::_gmaterial2(const char* material_name) : _descriptor(CT_GMATERIAL, material_name) {
  for (int i = 0; i < kGmaterialFloatCount; ++i) floats[i] = 0.0f;
  floats[0] = floats[1] = floats[2] = 1.0f;
  for (int i = 8; i < 12; ++i) floats[i] = 1.1f;
  for (int i = 12; i < 20; ++i) floats[i] = 1.0f;
  for (uint32_t& u : uints) u = 0;
  uints[1] = 1;
  for (int i = 0; i < kGmaterialLayerCount; ++i) layers[i] = new _gmaterial2_layer(this, i);
}

_gmaterial2::~_gmaterial2() {
  for (_gmaterial2_layer*& layer : layers) {
    delete layer;
    layer = nullptr;
  }
}

void _gmaterial2::UploadTextures() {
  // Layers that load their pictures keep none of the pixels: theirs are in their textures.
  for (_gmaterial2_layer* layer : layers)
    if (layer->image && layer->image->pixels.data && layer->texture == 0)
      UploadTexture2D(layer->texture, layer->image, layer->upload_flags);
}

void _gmaterial2::WriteScript(_stream* out) {
  _string quoted;
  EscapeLuaString(quoted, name.text);
  StreamPrintf(out, "--begin gmaterial \"%s\"\n", quoted.text);
  StreamPrintf(out, "gmat = CreateGmaterial(\"%s\")\n", quoted.text);
  if (uints[0]) StreamPrintf(out, "SetGmaterialui( gmat, 0, %d)\n", static_cast<int>(uints[0]));
  if (uints[2]) StreamPrintf(out, "SetGmaterialui( gmat, 2, %d)\n", static_cast<int>(uints[2]));
  StreamPrintf(out, "SetGmaterialf( gmat, 20, %g, %g, %g)\n", floats[20], floats[21], floats[22]);
  // Emission strength scales the glow in every pass; without this line a reloaded glowing
  // material would go dark. Written only when set, so other materials keep their old text.
  if (floats[23] != 0.0f) StreamPrintf(out, "SetGmaterialf( gmat, 23, %g)\n", floats[23]);
  StreamPrintf(out, "SetGmaterialf( gmat, 0, %g, %g, %g, %g)\n", floats[0], floats[1], floats[2], floats[3]);
  for (const _gmaterial2_layer* layer : layers) {
    if (!layer->image) continue;
    _string file;
    EscapeLuaString(file, layer->file_name.text);
    StreamPrintf(out, "LoadGmaterialImage( gmat, %d, \"%s\", \"\")\n", layer->index, file.text);
  }
  StreamPrintf(out, "--end gmaterial \"%s\"\n", quoted.text);
}

// ---------------------------------------------------------------------------------------------

_stream* OpenImageWithFallback(const char* file) {
  _found_image found;
  if (!FindImageFile(file, found)) return nullptr;
  auto* stream = new _stream(found.path.c_str(), IO_READ);
  if (stream->is_open) return stream;
  delete stream;
  return nullptr;
}

void CreateDefaultMaterial() { GetDefaultMaterial(); }

_gmaterial2* GetDefaultMaterial() {
  _class* existing = FindClassByName(kDefaultMaterialName);
  if (existing->type == CT_GMATERIAL) return static_cast<_gmaterial2*>(existing);
  if (!IsInvalid(existing)) {
    engine_log("!warning: %s is a %s, not a material.\n", kDefaultMaterialName, existing->GetTypeName());
    return nullptr;
  }
  _gmaterial2* material = new _gmaterial2(kDefaultMaterialName);
  // Held for ever: users never release it.
  ++material->reference_count;
  material->floats[3] = 0.0f;
  material->floats[7] = 0.0f;
  material->uints[0] = 2;
  material->UploadTextures();
  return material;
}

_contained_image_paths::_contained_image_paths() { ++contained_image_paths; }

_contained_image_paths::~_contained_image_paths() { --contained_image_paths; }

unsigned int TakePictureTexture(const char* file, uint32_t flags, uint8_t& refusal) {
  _layer_picture picture;
  refusal = IMAGE_ACCEPTED;
  if (!ObtainPicture(file, flags, nullptr, picture)) return 0;
  refusal = picture.description->refusal;
  if (!picture.usable) ReleaseTexture(picture.texture);
  return picture.texture;
}

void ReleasePictureTexture(unsigned int& texture) { ReleaseTexture(texture); }

_layer_picture_group::_layer_picture_group(const char* group) : saved_(picture_group) { picture_group = group; }

_layer_picture_group::~_layer_picture_group() { picture_group = saved_; }

_shared_layer_pictures::_shared_layer_pictures() {
  if (picture_cache_users++ == 0) picture_cache = new _picture_cache;
}

_shared_layer_pictures::~_shared_layer_pictures() {
  if (--picture_cache_users > 0) return;
  // The textures no layer took go with the load's hold.
  for (_layer_picture& picture : picture_cache->pictures) ReleaseTexture(picture.texture);
  delete picture_cache;
  picture_cache = nullptr;
}
