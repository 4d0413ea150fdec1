// A loaded BSP level: the node tree, leaves with their surface lists, drawn faces in up to four
// 65,536-vertex pages, clusters with their visibility rows, areas, the light grid as ambient
// cubes, lightmap textures, the level's materials and its collision descriptors.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/maths.h"
#include "core/planes.h"
#include "scene/mesh_vertex.h"
#include "world/bsp_look.h"
#include "world/influence.h"

class _class;
class _gmaterial2;
struct _glsl_program;
class _mesh_descriptor;
class _node2;
class _root_node2;
class _shape2;
struct _mirror;
struct _camera;
struct _render_list;

constexpr uint32_t kBspPageVertices = 65536;  // one page: 0x600000 bytes of 96-byte vertices
constexpr uint32_t kBspMaxPages = 4;
constexpr uint32_t kBspPageIndexBytes = 0x200000;

// Six colours in the order +X, -X, +Y, -Y, +Z, -Z; r, g, b filled, a left 0.
struct _ambient_cube {
  _vec4 faces[6];
};

struct _bsp_node {
  _plane plane;  // signed distance dot(normal, p) + d
  _aabb bounds;
  int32_t children[2];  // node index, or -1 - leaf index
};

struct _bsp_leaf {
  int32_t cluster;
  int32_t area;
  int32_t sky_id = -1;
  _aabb bounds;
  _array<int32_t> opaque;       // surface indices
  _array<int32_t> translucent;

  ~_bsp_leaf() {
    opaque.Free();
    translucent.Free();
  }
};

struct _bsp_filtered_picture {
  unsigned int texture;
  float anisotropy;
};

struct _bsp_face {
  int32_t page = 0;
  uint16_t shader = 0;
  uint16_t lightmap = 0xFFFF;  // 0xFFFF: none
  _fixed_array<uint16_t> indices;  // into the page's vertices
  _mirror* mirror = nullptr;
  // Faces on one plane share the mirror of the first of them, which deletes it.
  bool owns_mirror = true;

  ~_bsp_face();
};

struct _bsp_cluster {
  _bsp_link_list influences;
  _array<_shape2*> solid_shapes;
  uint32_t stamp = 0;
  _aabb bounds;
  // The latest gathering whose sphere is linked into the cluster, and the link's index there.
  uint32_t gather_stamp = 0;
  uint32_t gather_index = 0;

  _bsp_cluster() = default;
  _bsp_cluster(const _bsp_cluster&) = delete;
  _bsp_cluster& operator=(const _bsp_cluster&) = delete;
  // Links still in the list stay with their influences, marked as belonging to no cluster.
  ~_bsp_cluster();
};

// What a level pass drew, for the frame statistics.
struct _bsp_draw_counts {
  uint32_t draw_calls = 0;
  uint32_t triangles = 0;
};

struct _bsp_area {
  int32_t flood_number = 0;
  uint32_t flood_stamp = 0;
};

// The links of spheres that touch too many clusters, by the node that holds them: empty until
// the first such link. Links still held when the level goes stay with their influences,
// marked as held by no node.
struct _bsp_node_links {
  _array<_bsp_node_list*> lists;  // per node, null while it holds none
  // Visibility scratch: node links waiting for a visible leaf under their node, with the
  // walk-stack height below which the node's subtree is done.
  struct _pending {
    _influence* influence;
    uint32_t bottom;
  };
  _array<_pending> pending;

  _bsp_node_links() = default;
  _bsp_node_links(const _bsp_node_links&) = delete;
  _bsp_node_links& operator=(const _bsp_node_links&) = delete;
  ~_bsp_node_links() {
    for (_bsp_node_list* list : lists) {
      if (!list) continue;
      while (_bsp_link* link = list->links.First()) {
        list->links.Remove(link);
        link->node_list = nullptr;
      }
      delete list;
    }
    lists.Free();
    pending.Free();
  }
  // The node's list, made on first use; null for a node out of range.
  _bsp_node_list* At(int32_t node, uint32_t node_count) {
    if (node < 0 || static_cast<uint32_t>(node) >= node_count) return nullptr;
    while (lists.count < node_count) lists.Append(nullptr);
    _bsp_node_list*& list = lists[static_cast<uint32_t>(node)];
    if (!list) list = new _bsp_node_list;
    return list;
  }
  const _bsp_node_list* Find(int32_t node) const {
    return static_cast<uint32_t>(node) < lists.count ? lists[static_cast<uint32_t>(node)] : nullptr;
  }
};

class _bsp_level {
public:
  _fixed_array<unsigned int> lightmap_textures;
  float light_grid_cell_size[3] = {64.0f, 64.0f, 128.0f};
  _vec4 light_grid_origin = {0.0f, 0.0f, 0.0f, 0.0f};
  _vec4 light_grid_inverse_size = {0.0f, 0.0f, 0.0f, 0.0f};
  int32_t m_lightgrid_bounds[3] = {0, 0, 0};
  _fixed_array<_gmaterial2*> materials;  // one per level shader
  _fixed_array<_bsp_look> looks;          // one per level shader
  _array<unsigned int> stage_textures;    // textures of the looks' passes, the level's own
  // Pictures of its materials the level draws without anisotropic sampling, with the
  // filtering each had: the materials stay when the level goes, and get it back.
  _array<_bsp_filtered_picture> filtered_pictures;
  _fixed_array<int32_t> surface_stamps;
  _fixed_array<_bsp_node*> nodes;
  _fixed_array<_bsp_leaf*> leaves;
  _fixed_array<_bsp_face*> faces;  // null for surfaces that are not drawn
  _array<_mesh_descriptor*> collision_descriptors;  // per brush (null: no shape), then solid patches
  _array<_shape2*> collision_shapes;                 // parallel to the descriptors
  // Shared by the visibility pass, the linking and the near-object gathering; starts above the
  // surface stamps set at load (0) and the cluster stamps (0).
  uint32_t draw_stamp = 1;
  // Portal faces showing a mirror view: of the latest visibility pass, then, from the opaque
  // drawing on, of the list being drawn.
  _array<_bsp_face*> mirror_faces;
  _fixed_array<_ambient_cube> light_grid_points;
  _fixed_array<uint32_t> m_lightgrid_array;  // per grid cell, its point (32-bit: large grids)

  // Vertex pages.
  unsigned int vertex_buffers[kBspMaxPages] = {0, 0, 0, 0};
  unsigned int index_buffers[kBspMaxPages] = {0, 0, 0, 0};
  uint32_t index_buffer_bytes[kBspMaxPages] = {0, 0, 0, 0};  // grow past 0x200000 when a frame needs it
  _mesh_vertex* pages[kBspMaxPages] = {nullptr, nullptr, nullptr, nullptr};
  uint32_t page_vertex_counts[kBspMaxPages] = {0, 0, 0, 0};  // write positions, in vertices
  uint8_t page_count = 0;

  int32_t cluster_count = 0;
  int32_t row_bytes = 0;
  _fixed_array<uint8_t> rows;
  const uint8_t* current_row = nullptr;
  // A level without visibility rows: every cluster sees every cluster, and no row is kept.
  bool all_visible = false;
  _fixed_array<_bsp_cluster*> clusters;
  _bsp_node_links node_links;

  uint32_t flood_counter = 0;
  int32_t area_count = 0;
  _fixed_array<_bsp_area> areas;
  _fixed_array<int32_t> area_portals;  // area count squared
  uint8_t area_mask[32] = {};
  // Leaf of the eye that was reported in no area; reported again only after the eye left it.
  int32_t wrong_area_leaf = -1;

  // What LoadBSP was given, for the line of a save that loads the level again.
  _string path;
  float scale = 1.0f;
  // The mark of the objects its load made (materials, pictures, skies, models; 0 when loaded
  // outside the room graph): they go when the level is replaced, unless something uses them.
  uint32_t maker = 0;

  _root_node2* root = nullptr;  // "BSP": parent of the level's collision shapes
  // Descriptors of cobweb patches, kept for the entity spawner.
  _array<_mesh_descriptor*> cobweb_descriptors;

  // Walk scratch, reused from call to call: the tree walks keep their own stack so that a deep
  // tree from a file cannot exhaust the call stack.
  mutable _array<int32_t> walk_stack;
  mutable _array<int32_t> leaf_scratch;

  _bsp_level() = default;
  _bsp_level(const _bsp_level&) = delete;
  _bsp_level& operator=(const _bsp_level&) = delete;
  // Releases everything the level made: records, pages, GL buffers and lightmap textures, the
  // "BSP" root with its shapes, and the collision and cobweb descriptors nothing else holds
  // (ReleaseBSPDescriptor). Materials stay, their pictures filtered as before the level (the
  // room graph lets go of those nothing uses).
  ~_bsp_level();

  void InitAreas(int32_t count);
  void FloodAreaConnections();
  void FloodArea(int32_t area, int32_t flood_number);
  // rows null: every cluster sees every cluster (all_visible, no rows: rows of count bits for
  // each of count clusters would grow with the square of a number the file states).
  void InitClusters(int32_t count, int32_t row_bytes, const uint8_t* rows);

  void CM_ChangeAreaPortalState(int32_t area0, int32_t area1, bool open);
  // Bit i set: area i is hidden (not joined to the area through open portals). -1: none hidden.
  void ComputeAreaMask(int32_t area);
  bool AreaHidden(int32_t area) const { return (area_mask[area >> 3] >> (area & 7)) & 1; }

  int32_t PointLeaf(const _vec3& point) const;
  // Appends every leaf under the node that the box reaches.
  void BoxLeaves(int32_t node, _array<int32_t>& leaf_list, const _aabb& box) const;
  // The first two areas of the leaves the box reaches (-1 for none).
  void BoxAreas(int32_t& area0, int32_t& area1, const _aabb& box) const;
  // The cluster's bit in the current row; false without a row. Every cluster of a level that
  // is all visible.
  bool ClusterVisible(int32_t cluster) const;

  // Adds the visible faces, mirrors, sky and cluster objects to the list.
  void ComputeVisibility(_render_list& list, const _plane* planes, uint32_t count, const _vec3& eye);
  void CollectVisibleLeaves(int32_t node, _render_list& list, const _plane* planes, uint32_t count, const _vec3& eye);

  // Links the influence's sphere into every cluster it touches, once per cluster; a sphere
  // that touches more than kMaxBspClusterLinks clusters is linked once, by the node whose
  // subtree holds all it touches.
  void LinkInfluence(_influence* influence);
  // Removes every cluster and node link of the influence (also links of a level that is gone).
  static void UnlinkInfluence(_influence* influence);
  // The owners of actor influences overlapping the influence's sphere that share a cluster
  // with it (or either of them is linked by a node), and the solid shapes of the clusters it
  // touches; each once.
  void CollectLinkedObjects(_array<_class*>& actors, _array<_node2*>& shapes, _influence* influence);
  // The cluster's solid shapes not yet taken in the gathering of the stamp.
  void CollectClusterShapes(_bsp_cluster* cluster, _array<_node2*>& shapes, uint32_t stamp);

  // Ambient cube of the light grid at the position; the cube is left as it is without a grid.
  void SampleLightGrid(_ambient_cube& cube, const _vec3& position) const;

  // Sorts the list's faces into buckets by shader and lightmap and streams them into the
  // pages' index buffers; the list's mirror faces become those drawn with mirror views.
  void BuildPageIndexBuffers(const _render_list& list);
  _bsp_draw_counts DrawSurfaces(const _camera& camera, bool translucent, bool with_mirror_faces);

  // Starts a new page; false when four are in use.
  bool AddPage();

  // Appends every written page vertex and the indices of the opaque surfaces (each surface
  // once, page by page) to the arrays, after what they already hold. Every call gives the same
  // geometry.
  void GatherPageIndices(_array<_mesh_vertex>& vertices, _array<uint32_t>& indices);
};

// A descriptor the level made goes once nothing counts on it; one that a mesh, shape or soft
// body still holds (a script's, an actor's) stays registered under its name, with the mark of
// the load that made it, and the room graph lets it go at a release after its last holder
// has (as it does the level's materials).
void ReleaseBSPDescriptor(_mesh_descriptor* descriptor);

// Work of the level's loops that a file's counts could multiply, counted for tests.
struct _bsp_work_counts {
  uint64_t fan_out_box_tests = 0;  // boxes the latest load's clusterless brushes were tested against
  uint64_t mirror_face_tests = 0;  // faces looked at to find the mirror faces of the lists drawn
};
extern _bsp_work_counts bsp_work;

// Whether the level's index buffers are streamed by mapping them: -1 until the first build
// decides, 1 mapped, 0 through a staging copy (no mapping, or a mapping that failed).
extern int8_t bsp_index_mapping;

// Empties the draw buckets (a level is going away: none may be drawn from its buffers).
void ForgetBSPBuckets();

// Lets the navigation-mesh builder take a loaded level's geometry.
void InstallBSPNavigationHooks();

// Registers the level programs (70 level passes, 71 mirror faces, 72 transparent) with the
// level's defines (BspProgramDefines).
void RegisterBSPGlslPrograms();

// The program of a level pass (an id from PROGRAM_BSP_PASSES on, see BSPPassProgram of
// bsp_look.h), registered and built the first time it is asked for; null when it cannot be
// built (the registry logs why, once).
const _glsl_program* LevelPassProgram(int32_t id);
// Builds the programs the level's passes draw with, so that no frame waits for one.
void BuildBSPPassPrograms(const _bsp_level& level);

// GL vertex buffers (the written vertices, static) and index buffers (0x200000 bytes, streamed)
// for every page of the level.
void UploadPageBuffers(_bsp_level& level);
