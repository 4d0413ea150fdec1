// Skies: a table of 128 numbered slots, each holding a set of textured meshes (a six-face box,
// an equirectangular sphere or a tiled cloud dome) drawn behind everything else.
#pragma once

#include <cstdint>

#include "core/class_registry.h"
#include "core/engine_strings.h"

class _mesh_descriptor;
struct _camera;

constexpr int32_t kSkySlotCount = 128;

// How a part lies over the parts drawn before it: GL blend factors (0 and 0: drawn over them)
// and the colour its picture is multiplied by.
struct _sky_part_look {
  uint32_t blend_source = 0;
  uint32_t blend_destination = 0;
  float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

class _sky2 : public _class {
public:
  uint8_t hdr = 0;          // the first part's image is RGBE (drawn with the HDR sky program)
  float parameter = 1.0f;   // ldr_scale of the sky pass
  _string geometry;
  _string mapping;
  _string texture;
  _array<_mesh_descriptor*> parts;  // a reference held on each
  _array<_sky_part_look> looks;     // one per part

  // "__sky_<slot>"
  explicit _sky2(int32_t slot);
  // Releases the parts; a part (and its material) that nobody else holds is destroyed.
  ~_sky2() override;

  // Appends a part (drawn over the parts before it) and takes a reference on it.
  void AddPart(_mesh_descriptor* part, const _sky_part_look& look = {});
};

extern _sky2* sky_table[kSkySlotCount];

// Deletes every sky and empties all slots.
void ClearSkies();
// The sky of a slot, or null (also for a slot outside the table).
_sky2* GetSky(int32_t slot);
// Deletes the slot's sky and empties the slot; nothing for a slot outside the table.
void DeleteSkySlot(int32_t slot);
// Replaces the slot's sky by a new one: geometry "box" (mapping "quake3", "posneg" or
// "spacescape": the six face images are texture + the scheme's suffixes), "sphere" (mapping
// "equirectangular" only) or "dome". Any other geometry, or a sphere of another mapping, leaves
// the slot empty. Returns the new sky, or null when the slot stays empty.
_sky2* BuildSky(int32_t slot, const char* geometry, const char* mapping, const char* texture, float parameter);
// Lays a cloud layer over the slot's sky, or makes the slot a dome sky of it when the slot is
// empty: a part all round the eye mapped as a level's cloud layer at cloud_height (see
// CloudCoordinates), its image tiling scale_s and scale_t times as often, blended over the
// parts before it as the look says. Returns the sky, or null for a slot outside the table.
_sky2* AddSkyLayer(int32_t slot, const char* texture, float cloud_height, float scale_s, float scale_t,
                   const _sky_part_look& look, float parameter);
// Texture coordinates of a level's cloud layer in the direction (x, y, z) (any length): the
// layer lies on a sphere of radius 4096 + cloud_height around a point 4096 below the eye, and
// its picture spans one radian of the angles at that point about the x and y axes (a picture
// repeats about 0.55 times from the zenith to the horizon at height 700, faster the lower the
// layer).
void CloudCoordinates(float x, float y, float z, float cloud_height, float& s, float& t);
// One "LoadSky( ...)" line per used slot, in ascending slot order; false when the file does not
// open.
bool WriteSkies(const char* path, bool append);

// What one sky pass drew, for the frame counters.
struct _sky_draw_counts {
  uint32_t triangles;
  uint32_t draw_calls;
};

// Draws the slot's sky with the camera's sky view-projection at depth 1 (depth range (1, 1),
// GL_EQUAL, no depth writes), so it shows only where nothing else was drawn; the depth state is
// put back afterwards. An empty slot is logged once until it is filled again and draws nothing.
_sky_draw_counts DrawSky(int32_t id, const _camera& camera);
