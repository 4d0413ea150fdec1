#include "world/bsp_level.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>

#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mirror.h"
#include "scene/node.h"
#include "scene/render_list.h"

_bsp_work_counts bsp_work;

void ReleaseBSPDescriptor(_mesh_descriptor* descriptor) {
  if (descriptor && descriptor->reference_count == 0) DeleteDescriptorReleasingMaterial(descriptor);
}

_bsp_face::~_bsp_face() {
  if (owns_mirror) delete mirror;
}

_bsp_cluster::~_bsp_cluster() {
  while (_bsp_link* link = influences.First()) {
    influences.Remove(link);
    link->cluster = nullptr;
  }
  solid_shapes.Free();
}

_bsp_level::~_bsp_level() {
  // No list may keep drawing faces or mirror views of a level that is gone.
  ForgetBSPFacesInRenderLists();
  ForgetBSPBuckets();
  {
    // Each mirror has a list of its own: the lists are walked once for all of them.
    const _render_list_forget_batch batch;
    for (_bsp_face* f : faces)
      if (f && f->mirror && f->owns_mirror) ForgetInRenderLists(f->mirror);
  }
  for (_bsp_node* n : nodes) delete n;
  for (_bsp_leaf* l : leaves) delete l;
  for (_bsp_face* f : faces) delete f;
  for (_bsp_cluster* c : clusters) delete c;
  mirror_faces.Free();
  walk_stack.Free();
  leaf_scratch.Free();
  // The shapes are children of the root and go with it, giving their descriptors back first.
  delete root;
  collision_shapes.Free();
  for (_mesh_descriptor* d : collision_descriptors) ReleaseBSPDescriptor(d);
  collision_descriptors.Free();
  for (_mesh_descriptor* d : cobweb_descriptors) ReleaseBSPDescriptor(d);
  cobweb_descriptors.Free();
  for (_mesh_vertex* page : pages) std::free(page);
  if (glDeleteBuffers) {
    for (unsigned int& b : vertex_buffers)
      if (b) glDeleteBuffers(1, &b);
    for (unsigned int& b : index_buffers)
      if (b) glDeleteBuffers(1, &b);
  }
  for (const _bsp_filtered_picture& picture : filtered_pictures) {
    // A texture deleted with its material while the level stood is left alone (a name the
    // driver has handed out again meanwhile gets the old filtering).
    if (!glIsTexture(picture.texture)) continue;
    glBindTexture(GL_TEXTURE_2D, picture.texture);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, picture.anisotropy);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  filtered_pictures.Free();
  if (lightmap_textures.count) glDeleteTextures(static_cast<GLsizei>(lightmap_textures.count), lightmap_textures.data);
  // Materials may share them.
  for (unsigned int& texture : stage_textures) ReleasePictureTexture(texture);
  stage_textures.Free();
}

bool _bsp_level::AddPage() {
  if (page_count >= kBspMaxPages) return false;
  pages[page_count] = static_cast<_mesh_vertex*>(std::calloc(kBspPageVertices, sizeof(_mesh_vertex)));
  page_vertex_counts[page_count] = 0;
  ++page_count;
  return true;
}

void _bsp_level::InitAreas(int32_t count) {
  flood_counter = 0;
  area_count = count > 0 ? count : 0;
  areas.Resize(static_cast<uint32_t>(area_count));
  area_portals.Resize(static_cast<uint32_t>(area_count) * static_cast<uint32_t>(area_count));
  FloodAreaConnections();
}

void _bsp_level::FloodAreaConnections() {
  ++flood_counter;
  int32_t n = 0;
  for (int32_t j = 0; j < area_count; ++j) {
    if (areas[static_cast<uint32_t>(j)].flood_stamp == flood_counter) continue;
    ++n;
    FloodArea(j, n);
  }
}

void _bsp_level::FloodArea(int32_t area, int32_t flood_number) {
  // Depth first over an explicit stack: at most 256 areas, but no recursion on file data.
  _array<int32_t> pending;
  pending.Append(area);
  while (pending.count) {
    const int32_t a = pending[--pending.count];
    _bsp_area& record = areas[static_cast<uint32_t>(a)];
    if (record.flood_stamp == flood_counter && record.flood_number == flood_number) continue;
    record.flood_number = flood_number;
    record.flood_stamp = flood_counter;
    // Pushed in reverse so that areas are visited in ascending order, as a recursive walk would.
    for (int32_t b = area_count - 1; b >= 0; --b)
      if (area_portals[static_cast<uint32_t>(a * area_count + b)] > 0) pending.Append(b);
  }
  pending.Free();
}

void _bsp_level::InitClusters(int32_t count, int32_t bytes, const uint8_t* source) {
  for (_bsp_cluster* c : clusters) delete c;
  cluster_count = count > 0 ? count : 0;
  all_visible = source == nullptr;
  row_bytes = source ? bytes : 0;
  rows.Resize(static_cast<uint32_t>(cluster_count) * static_cast<uint32_t>(row_bytes));
  if (rows.count) std::memcpy(rows.data, source, rows.count);
  current_row = nullptr;
  clusters.Resize(static_cast<uint32_t>(cluster_count));
  for (_bsp_cluster*& c : clusters) c = new _bsp_cluster;
}

void UploadPageBuffers(_bsp_level& level) {
  if (!glGenBuffers) return;
  glGenBuffers(level.page_count, level.vertex_buffers);
  glGenBuffers(level.page_count, level.index_buffers);
  for (uint32_t p = 0; p < level.page_count; ++p) {
    glBindBuffer(GL_ARRAY_BUFFER, level.vertex_buffers[p]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(level.page_vertex_counts[p] * sizeof(_mesh_vertex)),
                 level.pages[p], GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, level.index_buffers[p]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, kBspPageIndexBytes, nullptr, GL_STREAM_DRAW);
    level.index_buffer_bytes[p] = kBspPageIndexBytes;
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}
