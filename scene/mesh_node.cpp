/*
 * Implements the mesh scene node. Each mesh holds counted references on a descriptor and a
 * material, and sits in at most one of its root's three mesh lists (plain, mirror, soft body). It
 * moves between those lists as a mirror or soft body is added or removed. Construction and cloning
 * take the references and join the plain list. A mesh under a room also fills a GL buffer of
 * per-vertex baked lighting and is recorded in the registry that ReloadVertexLightmapsOf searches.
 * Soft-body work goes through the function pointers in mesh_physics_hooks, each tested before use,
 * and the destructor undoes all of this.
 */
#include "scene/mesh_node.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "scene/image.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mirror.h"
#include "scene/render_list.h"
#include "scene/skeletal_controller.h"

// Null function pointers until the physics glue fills them; every call below tests its hook first,
// so a missing hook just skips that step.
_mesh_physics_hooks mesh_physics_hooks;
// Grows by one for each registry entry ReloadVertexLightmapsOf examines, and only meshes that got
// a lightmap buffer are in that registry.
uint64_t lightmap_mesh_checks = 0;

namespace {

// The meshes that have a vertex lightmap buffer: a descriptor refilled by a script looks among
// them, not among every registered object. Never destroyed: meshes go from static destructors.
std::unordered_set<_mesh*>& LightmappedMeshes() {
  static auto* meshes = new std::unordered_set<_mesh*>();
  return *meshes;
}

// Texel of a vertex that has no baked value for a lightmap.
constexpr uint8_t kDefaultLightmapTexel[4] = {255, 255, 255, 128};

// A name counts as taken when the registry finds any object under it, whatever its type.
bool NameTaken(const _string& name) { return !IsInvalid(FindClassByString(name)); }

// Fallback order is the given material, then the descriptor's, then the default, so the result is
// null only when the default is.
_gmaterial2* MaterialOrFallback(_gmaterial2* material, const _mesh_descriptor* descriptor) {
  if (material) return material;
  if (descriptor && descriptor->material) return descriptor->material;
  return GetDefaultMaterial();
}

void Retain(_descriptor* d) {
  if (d) ++d->reference_count;
}

// Stops at zero, so a release without a matching retain leaves the count at 0 instead of wrapping
// to the maximum.
void Release(_descriptor* d) {
  if (d && d->reference_count) --d->reference_count;
}

// GLEW exposes these entry points as function pointers that can be null, so all four are tested
// before any buffer work.
bool HasGlBuffers() { return glGenBuffers && glBindBuffer && glBufferData && glDeleteBuffers; }

}  // namespace

_mesh::_mesh(const char* mesh_name, _node2* parent_node, _root_node2* root_node, _mesh_descriptor* mesh_descriptor,
             int32_t is_skinned, _gmaterial2* mesh_material)
    : _node2(CT_MESH_NODE, mesh_name, parent_node, root_node),
      material(MaterialOrFallback(mesh_material, mesh_descriptor)),
      descriptor(mesh_descriptor),
      skinned(is_skinned ? 1 : 0) {
  // Textures are uploaded before the mesh can be drawn; the two references taken next are released
  // in the destructor.
  if (material) material->UploadTextures();
  Retain(descriptor);
  Retain(material);
  JoinRootList(MESH_LIST_PLAIN);
  // Only a mesh whose root is a room gets baked lighting; elsewhere vertex_lightmap_buffer stays 0
  // and ChooseProgram picks an unlit program.
  if (root && root->type == CT_ROOM) LoadVertexLightmaps();
}

_mesh::_mesh(const _mesh& source, const char* mesh_name, _root_node2* root_node, _node2* parent_node)
    : _node2(source, mesh_name, root_node, parent_node),
      material(MaterialOrFallback(source.material, source.descriptor)),
      descriptor(source.descriptor),
      skinned(source.skinned) {
  if (material) material->UploadTextures();
  Retain(descriptor);
  Retain(material);
  JoinRootList(MESH_LIST_PLAIN);
  // A copy is a copy: its mirror keeps the source's parameters.
  if (source.mirror && EnableMirror())
    std::memcpy(mirror->parameters, source.mirror->parameters, sizeof mirror->parameters);
  // The copy gets its own soft body built from the source's settings, unless AttachPhysicsBody
  // refuses it under a room.
  if (source.physics_body) AttachPhysicsBody(source.physics_body, false);
  if (root && root->type == CT_ROOM) LoadVertexLightmaps();
}

_mesh::~_mesh() {
  // Nothing may draw this mesh or its mirror from a list filled before it went away.
  ForgetInRenderLists(this);
  DisableMirror();
  if (physics_body) {
    // The hook runs while physics_body is still set, so it can reach the body through the mesh;
    // the source reference is released only afterwards.
    if (mesh_physics_hooks.destroy_soft_body) mesh_physics_hooks.destroy_soft_body(this);
    Release(physics_body->source);
    delete physics_body;
    physics_body = nullptr;
  }
  LeaveRootList();
  Release(material);
  Release(descriptor);
  material = nullptr;
  descriptor = nullptr;
  // Deleted only when a buffer was made and the entry point exists; the mesh then leaves the
  // registry so no later reload reaches it.
  if (vertex_lightmap_buffer && glDeleteBuffers) glDeleteBuffers(1, &vertex_lightmap_buffer);
  vertex_lightmap_buffer = 0;
  LightmappedMeshes().erase(this);
  ForgetReports(this);
}

// The copy's name is built from the new root's name; if any object already has that name, nothing
// is copied and null is returned.
_node2* _mesh::Clone(_root_node2* new_root, _node2* new_parent) {
  _string copy_name;
  MakeChildName(copy_name, new_root ? new_root->name.text : "", name.text);
  if (NameTaken(copy_name)) return nullptr;
  _mesh* copy = new _mesh(*this, copy_name.text, new_root, new_parent);
  copy->FinishClone(this);
  return copy;
}

// Writes Lua that recreates the mesh. The descriptor is looked up by its escaped name, and a
// material line follows only when the mesh's material differs from the descriptor's, which AddMesh
// already applies. A mirror adds lines for its first two parameters.
void _mesh::WriteCreationLines(_stream* out, const char* indent, const char* variable, const char* own_name,
                               const char* parent_variable) const {
  _string descriptor_name;
  EscapeLuaString(descriptor_name, descriptor ? descriptor->name.text : "");
  StreamPrintf(out, "%smd = SearchClass( \"%s\")\n", indent, descriptor_name.text);
  StreamPrintf(out, "%s%s = AddMesh( \"%s\", %s, md)\n", indent, variable, own_name, parent_variable);
  if (material && (!descriptor || material != descriptor->material)) {
    _string material_name;
    EscapeLuaString(material_name, material->name.text);
    StreamPrintf(out, "%sgmat = SearchClass( \"%s\")\n", indent, material_name.text);
    StreamPrintf(out, "%sSetMeshGmaterial( %s, gmat)\n", indent, variable);
  }
  if (mirror) {
    StreamPrintf(out, "%sEnableMeshMirror( %s)\n", indent, variable);
    StreamPrintf(out, "%sSetMeshMirrorf( %s, 0, %g)\n", indent, variable, mirror->parameters[0]);
    StreamPrintf(out, "%sSetMeshMirrorf( %s, 1, %g)\n", indent, variable, mirror->parameters[1]);
  }
}

void _mesh::SetMaterial(_gmaterial2* new_material) {
  // Null falls back as in the constructor, so clearing the material gives the descriptor's
  // material again.
  _gmaterial2* next = MaterialOrFallback(new_material, descriptor);
  if (next) next->UploadTextures();
  // Taken before the old one is let go, so the same material never drops to zero between.
  Retain(next);
  Release(material);
  material = next;
}

bool _mesh::EnableMirror() {
  // An existing mirror returns true unchanged; a soft body or a missing descriptor refuses with
  // false.
  if (mirror || physics_body || !descriptor) return mirror != nullptr;
  // A plane needs at least three vertices, and a descriptor with a bone palette is refused as
  // well.
  if (descriptor->vertices.count <= 2 || descriptor->bone_palette.count != 0) return false;
  // Leaving before joining keeps the mesh in a single list, since JoinRootList only appends.
  LeaveRootList();
  JoinRootList(MESH_LIST_MIRROR);
  mirror = new _mirror;
  // The mirror points at the descriptor's own vertex array, and points gets one entry per vertex.
  mirror->source = &descriptor->vertices;
  mirror->points.Resize(descriptor->vertices.count);
  // The plane from the placement known now; the owner's next update refreshes it.
  mirror->UpdatePlane(global);
  return true;
}

void _mesh::DisableMirror() {
  if (!mirror) return;
  // Render lists drop the mirror before it is deleted, so a list filled earlier never reaches it.
  ForgetInRenderLists(mirror);
  delete mirror;
  mirror = nullptr;
  // Only a mesh still in the mirror list moves back to the plain one.
  if (list_kind_ == MESH_LIST_MIRROR) {
    LeaveRootList();
    JoinRootList(MESH_LIST_PLAIN);
  }
}

void _mesh::AttachPhysicsBody(const _physics_body_params* params, bool anchor) {
  if (mirror || physics_body) return;
  if (root && root->type == CT_ROOM) {
    engine_log("!!!error: room (%s) not allowed to contain soft body.\n", root->name.text);
    return;
  }
  // The mesh moves to the soft-body list before the hook runs, and stays there whether or not the
  // body gets built.
  LeaveRootList();
  JoinRootList(MESH_LIST_SOFT_BODY);
  physics_body = new _physics_body_params;
  // The settings are copied, so the caller's params stay its own; a null params or a null source
  // builds from the mesh's descriptor.
  if (params) *physics_body = *params;
  // Cleared so the copy never shares a body pointer copied from another mesh's settings.
  physics_body->soft_body = nullptr;
  if (!params || !physics_body->source) physics_body->source = descriptor;
  // The body's triangles are a use of their descriptor: the mesh may draw a copy instead.
  Retain(physics_body->source);
  // Anchoring and the first sync happen only after the hook reports success.
  if (!mesh_physics_hooks.create_soft_body || !mesh_physics_hooks.create_soft_body(this)) return;
  if (anchor) {
    if (mesh_physics_hooks.anchor) mesh_physics_hooks.anchor(this);
    SyncSoftBody();
  }
}

void _mesh::SyncSoftBody() {
  // Without a built body or a descriptor there is nothing to copy.
  if (!physics_body || !physics_body->soft_body || !descriptor) return;
  if (mesh_physics_hooks.copy_to_vertices) mesh_physics_hooks.copy_to_vertices(this);
  if (!descriptor->vertex_buffer || !HasGlBuffers()) return;
  glBindBuffer(GL_ARRAY_BUFFER, descriptor->vertex_buffer);
  // The whole array is uploaded, vertex count × sizeof(_mesh_vertex) bytes, since the hook may
  // have moved any vertex.
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(descriptor->vertices.count) * GLsizeiptr(sizeof(_mesh_vertex)),
               descriptor->vertices.data, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void _mesh::JoinRootList(int32_t kind) {
  // Kinds outside 0..2, or a mesh without a root, leave list_kind_ as it was.
  if (!root || kind < 0 || kind > MESH_LIST_SOFT_BODY) return;
  root->mesh_lists[kind].Append(this);
  list_kind_ = kind;
}

void _mesh::LeaveRootList() {
  // -1 marks no list, so a second call does nothing.
  if (root && list_kind_ >= 0) root->mesh_lists[list_kind_].Remove(this);
  list_kind_ = -1;
}

void _mesh::GetLightmapPath(_string& output, int32_t index) const {
  output.Format("data://lightmaps/%s_%d.hdr", name.text, index);
}

void _mesh::LoadVertexLightmaps() {
  if (!descriptor) return;
  if (!HasGlBuffers()) {
    if (ReportOnce(this, "no GL buffers")) engine_log("!warning: no GL buffers, %s gets no vertex lightmaps.\n", name.text);
    return;
  }
  // The buffer is made once and reused on reloads; a mesh enters the registry only once a buffer
  // exists.
  if (!vertex_lightmap_buffer) glGenBuffers(1, &vertex_lightmap_buffer);
  if (vertex_lightmap_buffer) LightmappedMeshes().insert(this);
  const uint32_t n = descriptor->vertices.count;
  // 12 bytes per vertex hold three RGBE texels. For 3 vertices that is 36 bytes, and lightmap 2's
  // texel of vertex 1 sits at 12·1 + 4·2 = 20.
  std::vector<uint8_t> texels(size_t(n) * kVertexLightmapStride);
  // Every 4-byte texel starts as the default, so a missing or refused file leaves its slots at
  // (255, 255, 255, 128).
  for (size_t t = 0; t < texels.size(); t += 4) std::memcpy(&texels[t], kDefaultLightmapTexel, 4);

  _string first_path;
  GetLightmapPath(first_path, 0);
  const _load_scope load(first_path.text);
  // Each of the three files is optional and tried on its own; a failure skips only that index.
  for (uint32_t i = 0; i < kVertexLightmapCount; ++i) {
    _string path;
    GetLightmapPath(path, int32_t(i));
    // The name comes from the node; it may not lead out of the data root.
    if (!IsContainedDataPath(path.text, "vertex lightmap")) continue;
    _stream in(path.text, IO_READ);
    if (!in.is_open) continue;
    _image image(&in, true);
    // A picture refused for a limit or for its data has said so in a line of its own.
    if (image.refusal != IMAGE_ACCEPTED) continue;
    const char* reason = nullptr;
    if (image.kind != IMAGE_RGBE || image.format != PF_RGBE8) {
      reason = "not a Radiance RGBE image";
    } else if (image.width != n || image.height != 1) {
      reason = "its size does not match the vertices";
    } else if (!image.pixels.data || image.pixels.length < size_t(n) * 4) {
      reason = "its pixels are missing";
    }
    if (reason) {
      engine_log("!warning: vertex lightmap %s refused (%u x %u, %u x 1 needed): %s.\n", path.text, image.width,
                 image.height, n, reason);
      continue;
    }
    // Pixel j of the row goes into slot i of vertex j.
    for (uint32_t j = 0; j < n; ++j)
      std::memcpy(&texels[size_t(j) * kVertexLightmapStride + 4 * i], image.pixels.data + size_t(j) * 4, 4);
  }

  glBindBuffer(GL_ARRAY_BUFFER, vertex_lightmap_buffer);
  // With no vertices the buffer is sized 0 and given no data pointer.
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(texels.size()), texels.empty() ? nullptr : texels.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void ReloadVertexLightmapsOf(const _mesh_descriptor* descriptor) {
  std::vector<_mesh*> meshes;
  // Meshes are gathered first and loaded afterwards, so LoadVertexLightmaps, which inserts into
  // this same set, never runs while the set is being iterated.
  for (_mesh* mesh : LightmappedMeshes()) {
    ++lightmap_mesh_checks;
    if (mesh->descriptor == descriptor) meshes.push_back(mesh);
  }
  // As the registry lists them: lines a reload logs come in the same order.
  std::sort(meshes.begin(), meshes.end(), [](const _mesh* a, const _mesh* b) { return a->id < b->id; });
  for (_mesh* mesh : meshes) mesh->LoadVertexLightmaps();
}

int32_t _mesh::ChooseProgram() const {
  // A skinned mesh uses the skeletal program only while its descriptor has a bone palette;
  // lightmaps and mirrors are not considered for it.
  if (skinned) return descriptor && descriptor->bone_palette.count ? PROGRAM_SIMPLE2_SKELETAL : PROGRAM_SIMPLE2;
  const bool lightmapped = vertex_lightmap_buffer != 0;
  // A nonzero global_parameters.u[16] makes a mirror draw with the non-mirror programs.
  const bool mirrors_off = global_parameters.u[16] != 0;
  if (!mirror || mirrors_off) return lightmapped ? PROGRAM_SIMPLE2_LIGHTMAPPED : PROGRAM_SIMPLE2;
  return lightmapped ? PROGRAM_SIMPLE2_LIGHTMAPPED_MIRROR : PROGRAM_SIMPLE2_MIRROR;
}

_mesh* AddMeshNode(_node2* parent, const char* mesh_name, _mesh_descriptor* descriptor, _gmaterial2* material) {
  // A null parent or a null descriptor creates nothing.
  if (!parent || !descriptor) return nullptr;
  _root_node2* root = parent->root;
  _string full;
  MakeChildName(full, root ? root->name.text : "", mesh_name ? mesh_name : "");
  if (NameTaken(full)) return nullptr;
  const uint32_t bones = SkeletonBoneCount(root);
  // Every palette entry must be below the root's bone count: with 20 bones, an entry of 20 refuses
  // the whole mesh.
  for (uint8_t bone : descriptor->bone_palette) {
    if (bone >= bones) {
      engine_log("!!!error: %s is not skinning-compatible with %s.", descriptor->name.text,
                 root ? root->name.text : "");
      return nullptr;
    }
  }
  // The mesh is skinned exactly when the palette is not empty.
  return new _mesh(full.text, parent, root, descriptor, descriptor->bone_palette.count ? 1 : 0, material);
}

void UpdateMirrorPlanes(_root_node2* root) {
  if (!root) return;
  _node_list& mirrors = root->mesh_lists[MESH_LIST_MIRROR];
  // Only the mirror list is walked, and AsMesh skips any node in it that is not a mesh.
  for (_node2* n = mirrors.First(); n; n = mirrors.Next(n)) {
    _mesh* mesh = AsMesh(n);
    if (mesh && mesh->mirror) mesh->mirror->UpdatePlane(mesh->global);
  }
}
