// Mesh nodes: a scene-tree node that draws one mesh descriptor with one material, optionally
// with per-vertex baked lighting (rooms) or as a planar mirror.
#pragma once

#include <cstdint>

#include "scene/node.h"

class _gmaterial2;
class _mesh_descriptor;
struct _mirror;
class btSoftBody;

// Soft-body settings of a mesh; the physics glue builds the body from them.
struct _physics_body_params {
  btSoftBody* soft_body = nullptr;
  _mesh_descriptor* source = nullptr;  // triangles the body is built from (reference held by the mesh)
  float anchor_hardness = 0.7f;
  float total_mass = 1.0f;
  float material_stiffness = 1.0f;
  float pressure = 0.0f;
  float dynamic_friction = 0.5f;
  int32_t cluster_count = -1;  // < 0: soft versus rigid by distance field, else clusters
  uint8_t wind = 0;
  float wind_force[3] = {0.0f, 0.0f, 0.0f};
};

// Indices of _root_node2::mesh_lists.
enum _mesh_list_kind : int32_t {
  MESH_LIST_PLAIN = 0,
  MESH_LIST_MIRROR = 1,
  MESH_LIST_SOFT_BODY = 2,
};

// Three RGBE texels per vertex: vertex j's texel of lightmap i at byte 12 j + 4 i.
constexpr uint32_t kVertexLightmapCount = 3;
constexpr uint32_t kVertexLightmapStride = 12;

class _mesh : public _node2 {
public:
  _gmaterial2* material = nullptr;          // reference held
  _mesh_descriptor* descriptor = nullptr;   // reference held
  int32_t skinned = 0;
  unsigned int vertex_lightmap_buffer = 0;  // GL buffer, 0 without baked lighting
  _mirror* mirror = nullptr;                // owned; null unless the mesh is a mirror
  _physics_body_params* physics_body = nullptr;  // set by the physics glue for soft bodies

  // Node of type CT_MESH_NODE under parent (root null: the parent's root). Takes references on
  // the descriptor and the material (null material: the descriptor's, else the default one),
  // uploads the material's textures, joins the root's plain list; a mesh of a room loads its
  // vertex lightmaps.
  _mesh(const char* name, _node2* parent, _root_node2* root, _mesh_descriptor* descriptor, int32_t skinned,
        _gmaterial2* material);
  // The copy of Clone: material, descriptor and skinned flag of the source with references
  // taken; a source mirror gives the copy a mirror with the same parameters.
  _mesh(const _mesh& source, const char* name, _root_node2* root, _node2* parent);
  ~_mesh() override;

  _node2* Clone(_root_node2* new_root, _node2* new_parent) override;
  void WriteCreationLines(_stream* out, const char* indent, const char* variable, const char* own_name,
                          const char* parent_variable) const override;

  // Releases the old material and takes a reference on the new one (null: the descriptor's
  // material, else the default one), uploading its textures.
  void SetMaterial(_gmaterial2* new_material);
  // Only for a descriptor of more than 2 vertices without bone palette, on a mesh that has
  // neither mirror nor soft body: moves it to the mirror list with a new mirror. Returns
  // whether the mesh is a mirror afterwards.
  bool EnableMirror();
  void DisableMirror();

  // Turns the mesh into a soft body built from a copy of params (null: the defaults); an
  // anchored one is pinned to its owner's body and placed. Nothing for a mirror or a mesh that
  // has a body; refused (logged) under a room.
  void AttachPhysicsBody(const _physics_body_params* params, bool anchor);
  // The soft body's nodes into the vertices, and the vertex buffer refilled.
  void SyncSoftBody();

  // The root list that holds the mesh.
  int32_t ListKind() const { return list_kind_; }

  // "data://lightmaps/<name>_<i>.hdr"
  void GetLightmapPath(_string& output, int32_t index) const;
  // Fills the vertex lightmap buffer: every texel (255, 255, 255, 128) except where an RGBE
  // file of vertex-count x 1 texels gives lightmap i. Other files are refused and logged.
  void LoadVertexLightmaps();

  // The GLSL program the mesh pass draws this mesh with.
  int32_t ChooseProgram() const;

private:
  void JoinRootList(int32_t kind);
  void LeaveRootList();
  int32_t list_kind_ = -1;  // -1 while in no list
};

// What the physics glue does for soft-body meshes; null until the physics world exists.
struct _mesh_physics_hooks {
  // Builds the soft body of mesh->physics_body (and the mesh's own descriptor copy).
  bool (*create_soft_body)(_mesh* mesh) = nullptr;
  void (*anchor)(_mesh* mesh) = nullptr;
  void (*copy_to_vertices)(_mesh* mesh) = nullptr;
  // Frees the soft body (taking it out of the world first).
  void (*destroy_soft_body)(_mesh* mesh) = nullptr;
};
extern _mesh_physics_hooks mesh_physics_hooks;

// After a descriptor got new vertices: every mesh of it that has baked lighting gets its vertex
// lightmap buffer again, of the new vertex count, in the order of their ids.
void ReloadVertexLightmapsOf(const _mesh_descriptor* descriptor);
// Meshes ReloadVertexLightmapsOf looked at (for tests: only those with baked lighting are).
extern uint64_t lightmap_mesh_checks;

// _root_node2::AddMesh: a mesh named MakeChildName(root name, name) under parent; null
// (nothing created) when the name is taken, there is no descriptor, or the descriptor's bone
// palette does not fit the root's skeleton (logged). Skinned when the palette is not empty.
_mesh* AddMeshNode(_node2* parent, const char* name, _mesh_descriptor* descriptor, _gmaterial2* material);

// After a root's transform update: every mirror mesh of the root recomputes its plane from
// its global matrix.
void UpdateMirrorPlanes(_root_node2* root);

// The mesh behind a registry entry, or null when it is none.
inline _mesh* AsMesh(_class* object) {
  return object && object->type == CT_MESH_NODE ? dynamic_cast<_mesh*>(object) : nullptr;
}
