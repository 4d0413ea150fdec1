// Input: 96 bytes of walk parameters (24 floats: eye, two view planes, a sphere, a box, a
// light-grid point), then the bytes of an IBSP level file. The level is read and built without
// OpenGL, then walked: point and box lookups, visibility, links, gathering and the light grid.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/stream.h"
#include "scene/light.h"
#include "scene/render_list.h"
#include "world/bsp_file.h"
#include "world/bsp_level.h"
#include "world/bsp_load.h"

namespace {

constexpr size_t kParameterBytes = 24 * sizeof(float);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kParameterBytes || size > 0x4000000) return 0;
  float f[24];
  std::memcpy(f, data, kParameterBytes);
  _stream stream(static_cast<const void*>(data + kParameterBytes), static_cast<uint32_t>(size - kParameterBytes));
  _ibsp_reader reader(&stream);
  if (!reader.ReadHeaderAndLumps()) return 0;
  _string cause;
  if (!CheckBSPStructure(reader, cause)) return 0;
  _bsp_load_options options;
  options.with_gl = false;
  options.scale = 1.0f;
  _bsp_level* level = BuildBSPLevel(reader, "fuzz/maps/level.bsp", "fuzz/", options);
  if (!level) std::abort();

  const _vec3 eye = {f[0], f[1], f[2]};
  const _plane planes[2] = {{f[3], f[4], f[5], f[6]}, {f[7], f[8], f[9], f[10]}};
  const int32_t leaf = level->PointLeaf(eye);
  if (leaf < -1 || leaf >= static_cast<int32_t>(level->leaves.count)) std::abort();

  static _light2* light = new _light2("fuzz_bsp_walks_light", nullptr, nullptr);
  _influence influence(light, INFLUENCE_LIGHT);
  influence.centre = {f[11], f[12], f[13], 1.0f};
  influence.radius = f[14];
  level->LinkInfluence(&influence);
  level->LinkInfluence(&influence);  // a re-link replaces the links
  for (const _bsp_link* link : influence.bsp_links)
    if (!link->cluster) std::abort();

  _render_list list;
  level->ComputeVisibility(list, planes, 2, eye);
  level->ComputeVisibility(list, nullptr, 0, eye);
  for (const _bsp_face* face : list.opaque_faces)
    if (!face) std::abort();

  _array<_class*> actors;
  _array<_node2*> shapes;
  level->CollectLinkedObjects(actors, shapes, &influence);
  actors.Free();
  shapes.Free();

  _aabb box = {f[15], f[16], f[17], 0.0f, f[18], f[19], f[20], 0.0f};
  int32_t area0, area1;
  level->BoxAreas(area0, area1, box);
  if (area0 < -1 || area1 < -1 || area0 >= level->area_count || area1 >= level->area_count) std::abort();
  level->CM_ChangeAreaPortalState(area0, area1, true);
  level->ComputeVisibility(list, nullptr, 0, eye);
  level->CM_ChangeAreaPortalState(area0, area1, false);

  _ambient_cube cube = {};
  level->SampleLightGrid(cube, {f[21], f[22], f[23]});
  level->SampleLightGrid(cube, eye);

  delete level;  // the influence's links outlive the level and are freed with it
  return 0;
}
