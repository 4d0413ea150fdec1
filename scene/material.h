// Materials: 64 float and 16 unsigned parameters and eight image layers, saved as small Lua
// scripts that recreate them.
#pragma once

#include <cstdint>

#include "core/class_registry.h"
#include "core/engine_strings.h"

class _image;
class _stream;
class _gmaterial2;

constexpr int kGmaterialFloatCount = 64;
constexpr int kGmaterialUintCount = 16;
constexpr int kGmaterialLayerCount = 8;

// Name of the material every user falls back to when its own cannot be had.
constexpr const char kDefaultMaterialName[] = "default_two_sided";

enum _gmaterial_layer_slot : int32_t {
  LAYER_COLOR = 0,
  LAYER_NORMAL = 1,
  LAYER_MASK = 2,
  LAYER_EMISSIVE = 3,
  LAYER_AUX0 = 4,
  LAYER_AUX1 = 5,
  LAYER_AUX2 = 6,
  LAYER_AUX3 = 7,
};

// "color", "normal", ... for slots 0-7; "" outside.
const char* GmaterialLayerName(int32_t index);
// The engine's default texture of a slot (0 for slots without one).
unsigned int DefaultLayerTexture(int32_t index);

class _gmaterial2_layer : public _class {
public:
  _gmaterial2* owner;
  unsigned int texture;
  _string file_name;
  uint32_t upload_flags = 4;
  int32_t index;
  _image* image = nullptr;

  _gmaterial2_layer(_gmaterial2* owner, int32_t index);
  ~_gmaterial2_layer() override;

  bool HasDefaultTexture() const;
  // Loads (or reloads) the layer's image; see material.cpp for the options and fall-backs.
  void LoadImage(const char* file, const char* options, uint32_t flags);
};

class _gmaterial2 : public _descriptor {
public:
  float floats[kGmaterialFloatCount];
  uint32_t uints[kGmaterialUintCount];
  _gmaterial2_layer* layers[kGmaterialLayerCount];
  // Made by a script, not by an import or start-up: a save must write it for the meshes using it.
  bool made_by_script = false;

  explicit _gmaterial2(const char* name);
  ~_gmaterial2() override;
  void WriteScript(_stream* out) override;

  // Creates the GL texture of every layer that has an image but no texture.
  void UploadTextures();
};

// The first image file that opens among the candidate extensions of file; null for a null
// or empty name or when none opens. The caller deletes the stream.
_stream* OpenImageWithFallback(const char* file);

// Picture files probed for names (each candidate looked at, every one charged to the load's
// picture budget), and folders listed for names in another letter case, since start.
extern uint64_t picture_file_probes;
extern uint64_t picture_folder_listings;

// Start-up: makes the material "default_two_sided" when no object has that name (its
// reference held for ever, no culling, reflection and refraction alpha 0, layers uploaded).
// An existing material of that name is not changed.
void CreateDefaultMaterial();
// The material "default_two_sided", made as above when missing; null (logged) when another
// kind of object holds the name.
_gmaterial2* GetDefaultMaterial();

// While one is alive (a level or model load), a picture file that layers (or
// TakePictureTexture) load with the same upload flags is read, decoded and uploaded once, and
// its texture shared: a level whose shaders name one file holds one picture. A normal map made
// from a file with one strength is made and written once too, from the same decode.
class _shared_layer_pictures {
public:
  _shared_layer_pictures();
  ~_shared_layer_pictures();
  _shared_layer_pictures(const _shared_layer_pictures&) = delete;
  _shared_layer_pictures& operator=(const _shared_layer_pictures&) = delete;
};

// While one is alive, layers share pictures only with those loaded under the same group (a
// group is a name without '?' and '='): users keep apart the textures whose filtering they set
// themselves.
class _layer_picture_group {
public:
  explicit _layer_picture_group(const char* group);
  ~_layer_picture_group();
  _layer_picture_group(const _layer_picture_group&) = delete;
  _layer_picture_group& operator=(const _layer_picture_group&) = delete;

private:
  const char* saved_;
};

// The texture of a picture file for a user that is no layer (a level's stage pictures), shared
// with the layers as they share pictures; 0 when no file is found or its picture cannot be
// used (refusal then tells whether its reader refused it for a limit or for its data). Given
// back with ReleasePictureTexture.
unsigned int TakePictureTexture(const char* file, uint32_t flags, uint8_t& refusal);
void ReleasePictureTexture(unsigned int& texture);

// While one is alive, layer images load only from paths inside the data root: material
// scripts that run on behalf of a data file name their images from that file. Their pictures
// are shared as a load's are, so a name is looked for once however often the script names it.
class _contained_image_paths {
public:
  _contained_image_paths();
  ~_contained_image_paths();
  _contained_image_paths(const _contained_image_paths&) = delete;
  _contained_image_paths& operator=(const _contained_image_paths&) = delete;

private:
  _shared_layer_pictures shared_;
};
