// Soft bodies of meshes (cloth, cobwebs): built from the mesh's triangles, pinned to the
// owner's body at marked vertices, and copied back into the mesh's own vertices.
#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/class_registry.h"
#include "core/log.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "world/physics.h"
#include "world/physics_internal.h"
#include "world/physics_soft_body.h"

namespace {

// Split vertices nearer than this are tied together.
constexpr float kSeamDistance = 0.1f;

// Rigid body of the actor at the mesh's root, read through the actor hook's view. Null when there
// is no root, the root is no actor, the hook is unset, the view fails or it holds no body.
btRigidBody* OwnerBody(const _mesh* mesh) {
  _root_node2* root = mesh->root;
  if (!root || root->type != CT_ACTOR || !physics_actor_hooks.view) return nullptr;
  _actor_physics_view view;
  if (!physics_actor_hooks.view(root, view) || !view.body) return nullptr;
  return *view.body;
}

// Cell of a grid whose side is kSeamDistance.
struct CellKey {
  int32_t x, y, z;
  bool operator==(const CellKey& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct CellHash {
  size_t operator()(const CellKey& k) const {
    // Each coordinate goes through uint32_t first, so negative cells hash as well; the three
    // products are combined by XOR.
    return (size_t(uint32_t(k.x)) * 73856093u) ^ (size_t(uint32_t(k.y)) * 19349663u) ^ (size_t(uint32_t(k.z)) * 83492791u);
  }
};

CellKey CellOf(const btVector3& p) {
  return {int32_t(std::floor(p.x() / kSeamDistance)), int32_t(std::floor(p.y() / kSeamDistance)),
          int32_t(std::floor(p.z() / kSeamDistance))};
}

// The vertex copy each soft body is drawn through.
std::unordered_map<const btSoftBody*, _mesh_descriptor*> drawn_copies;

// "<mesh name>#softbody", numbered when another object holds that name (a copy a script kept
// from a mesh of the same name).
void CopyName(_string& name, const _mesh* mesh) {
  _string base(mesh->name);
  base.Append("#softbody");
  name.Assign(base.text);
  // While some object holds the name, indexed names are tried in turn from 1 upward.
  for (int32_t i = 1; !IsInvalid(FindClassByString(name)); ++i) MakeIndexedName(name, base.text, i);
}

}  // namespace

btSoftBody* BuildTriMeshSoftBody(btSoftBodyWorldInfo& info, const float* positions, const int* triangles,
                                 int triangle_count) {
  // No triangles means no body, and the caller receives null.
  if (triangle_count <= 0) return nullptr;
  int node_count = 0;
  // The node count is the highest index plus one, so positions must hold that many vertices.
  // Triangles {0, 2, 5} give six nodes, and nodes 1, 3 and 4 stay unlinked.
  for (int i = 0; i < triangle_count * 3; ++i) node_count = std::max(node_count, triangles[i] + 1);
  std::vector<btVector3> nodes(node_count);
  for (int i = 0; i < node_count; ++i) nodes[i] = btVector3(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
  auto* body = new btSoftBody(&info, node_count, nodes.data(), nullptr);
  // One link per edge, in the order the triangles first name them.
  std::unordered_set<uint64_t> edges;
  // Two per triangle is above the usual edge count of a mesh.
  edges.reserve(size_t(triangle_count) * 2);
  for (int t = 0; t < triangle_count; ++t) {
    const int* idx = &triangles[3 * t];
    // j trails k by one corner, so the edges come in the order (2,0), (0,1), (1,2).
    for (int j = 2, k = 0; k < 3; j = k++) {
      // The smaller index goes into the high half, so both directions of an edge share one key.
      // Corners 7 and 3 give (3 << 32) | 7.
      const uint32_t a = uint32_t(std::min(idx[j], idx[k])), b = uint32_t(std::max(idx[j], idx[k]));
      if (edges.insert((uint64_t(a) << 32) | b).second) body->appendLink(idx[j], idx[k]);
    }
    body->appendFace(idx[0], idx[1], idx[2]);
  }
  // Shuffles the order in which the library solves the links.
  body->randomizeConstraints();
  return body;
}

void AppendSeamLinks(btSoftBody* body, const float* positions, const int* indices, int index_count) {
  // Every pair of index-list positions i < j whose vertices lie nearer than the seam
  // distance, in (i, j) order; the grid only saves looking at pairs that are far apart.
  std::unordered_map<CellKey, std::vector<int>, CellHash> cells;
  auto point = [&](int i) {
    const float* p = &positions[3 * indices[i]];
    return btVector3(p[0], p[1], p[2]);
  };
  // Each cell's list grows in ascending i, which the upper_bound search below depends on.
  for (int i = 0; i < index_count; ++i) cells[CellOf(point(i))].push_back(i);
  std::vector<int> candidates;
  for (int i = 0; i < index_count; ++i) {
    const btVector3 p = point(i);
    const CellKey c = CellOf(p);
    candidates.clear();
    // The cell side equals the seam distance, so any point nearer than it lies in one of these 27
    // cells.
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          auto found = cells.find({c.x + dx, c.y + dy, c.z + dz});
          if (found == cells.end()) continue;
          const std::vector<int>& list = found->second;
          // Only positions after i are taken, so each pair is considered once.
          for (auto it = std::upper_bound(list.begin(), list.end(), i); it != list.end(); ++it) candidates.push_back(*it);
        }
    // Candidates gathered from several cells are sorted back into j order, so links are appended
    // in (i, j) order.
    std::sort(candidates.begin(), candidates.end());
    for (int j : candidates)
      if ((point(j) - p).length() < kSeamDistance) body->appendLink(indices[i], indices[j]);
  }
}

bool CreateSoftBody(_mesh* mesh) {
  if (!mesh || !mesh->physics_body || !physics_world) return false;
  _physics_body_params* params = mesh->physics_body;
  _mesh_descriptor* source = params->source;
  // Rounded down to whole triangles: an index count of 10 gives 9.
  const uint32_t index_count = source ? source->indices[0].count / 3 * 3 : 0;
  if (index_count == 0) {
    engine_log("!!!error: %s - soft body without triangles!\n", mesh->name.text);
    return false;
  }
  const uint32_t vertex_count = source->vertices.count;
  // The body gets a copy of the mesh of its own.
  if (!ChargeDescriptorGeometry(vertex_count, source->indices[0].count)) return false;
  std::vector<float> positions(size_t(vertex_count) * 3);
  for (uint32_t i = 0; i < vertex_count; ++i) std::memcpy(&positions[3 * i], source->vertices[i].position, 3 * sizeof(float));
  std::vector<int> indices(index_count);
  for (uint32_t i = 0; i < index_count; ++i) {
    indices[i] = source->indices[0][i];
    // Every index is checked before building, because BuildTriMeshSoftBody reads positions at
    // whatever index it is given.
    if (indices[i] >= int(vertex_count)) {
      engine_log("!!!error: %s - soft body index %d outside %u vertices!\n", mesh->name.text, indices[i], vertex_count);
      return false;
    }
  }
  btSoftBody* body =
      BuildTriMeshSoftBody(*soft_body_world_info, positions.data(), indices.data(), int(index_count / 3));
  // Seam links are appended after the edge links, and they tie split vertices that share a place.
  AppendSeamLinks(body, positions.data(), indices.data(), int(index_count));
  params->soft_body = body;
  // ConfigureSoftBody reads params->soft_body, so the body must be stored first.
  ConfigureSoftBody(mesh);

  // A name of its own, so that each copy keeps its registry entry and finds its own way out.
  _string name;
  CopyName(name, mesh);
  auto* own = new _mesh_descriptor(name.text, mesh->material);
  drawn_copies[body] = own;
  own->vertices.Assign(source->vertices);
  own->indices[0].Assign(source->indices[0]);
  own->Upload();
  // The mesh takes its hold on the copy. The hold on the old descriptor is given back only when
  // its count is above zero, so the count never drops below zero.
  ++own->reference_count;
  if (mesh->descriptor && mesh->descriptor->reference_count) --mesh->descriptor->reference_count;
  mesh->descriptor = own;
  // Marks the mesh's vertices as rewritten each frame by CopySoftBodyToVertices.
  mesh->skinned = 1;
  return true;
}

// Can be called again after the parameters change, since each call sets every value it touches
// anew.
void ConfigureSoftBody(_mesh* mesh) {
  if (!mesh || !mesh->physics_body || !mesh->physics_body->soft_body) return;
  const _physics_body_params& p = *mesh->physics_body;
  btSoftBody* body = p.soft_body;
  btSoftBody::Config& cfg = body->m_cfg;
  cfg.aeromodel = btSoftBody::eAeroModel::F_TwoSidedLiftDrag;
  cfg.kDP = 0.025f;
  // Drag and lift are on only when the body feels wind.
  cfg.kDG = p.wind ? 1.0f : 0.0f;
  cfg.kLF = p.wind ? 1.0f : 0.0f;
  cfg.kPR = p.pressure;
  cfg.kDF = p.dynamic_friction;
  cfg.kAHR = p.anchor_hardness;
  // The first material, with which the body was built, holds the stiffness of every link.
  btSoftBody::Material* material = body->m_materials[0];
  material->m_kLST = p.material_stiffness;
  material->m_kAST = p.material_stiffness;
  material->m_kVST = p.material_stiffness;
  // false spreads the mass by node rather than by face area.
  body->setTotalMass(p.total_mass, false);
  // A negative cluster count selects soft-versus-rigid collisions by distance field and frees any
  // clusters. Otherwise collisions go through that many clusters, with at most 8192 iterations to
  // form them.
  if (p.cluster_count < 0) {
    cfg.collisions = btSoftBody::fCollision::SDF_RS;
    body->releaseClusters();
  } else {
    cfg.collisions = btSoftBody::fCollision::CL_RS;
    body->generateClusters(p.cluster_count, 8192);
  }
}

void AnchorSoftBody(_mesh* mesh) {
  if (!mesh || !mesh->physics_body || !mesh->physics_body->soft_body) return;
  btSoftBody* body = mesh->physics_body->soft_body;
  const _mesh_descriptor* source = mesh->physics_body->source;
  btRigidBody* owner = OwnerBody(mesh);
  if (owner && source) {
    // Bounded by both counts, so a source with more vertices than nodes never indexes past the
    // nodes.
    const uint32_t n = std::min<uint32_t>(source->vertices.count, uint32_t(body->m_nodes.size()));
    for (uint32_t i = 0; i < n; ++i) {
      const _mesh_vertex& v = source->vertices[i];
      uint32_t mark;
      // A vertex is pinned when the first four bytes of its bone indices are not all zero.
      std::memcpy(&mark, v.bone_indices, sizeof mark);
      if (mark == 0) continue;
      // The source position serves as the pivot in the owner body's frame. Collisions between node
      // and owner are disabled, and the anchor has full influence.
      body->appendAnchor(int(i), owner, btVector3(v.position[0], v.position[1], v.position[2]), true, 1);
    }
  }
  // Moves every node into the root's world placement, and runs whether or not there is an owner.
  if (mesh->root) body->transform(TransformOf(mesh->root->global));
}

void CopySoftBodyToVertices(_mesh* mesh) {
  if (!mesh || !mesh->physics_body || !mesh->physics_body->soft_body || !mesh->descriptor) return;
  const _physics_body_params& p = *mesh->physics_body;
  btSoftBody* body = p.soft_body;
  // The wind force is added anew on each call.
  if (p.wind) body->addForce(btVector3(p.wind_force[0], p.wind_force[1], p.wind_force[2]));
  _fixed_array<_mesh_vertex>& vertices = mesh->descriptor->vertices;
  // Positions and normals are written into the mesh's own vertex copy, bounded by both counts.
  const uint32_t n = std::min<uint32_t>(vertices.count, uint32_t(body->m_nodes.size()));
  for (uint32_t i = 0; i < n; ++i) {
    const btSoftBody::Node& node = body->m_nodes[int(i)];
    for (int c = 0; c < 3; ++c) {
      vertices[i].position[c] = node.m_x[c];
      vertices[i].normal[c] = node.m_n[c];
    }
  }
}

void DestroySoftBody(_mesh* mesh) {
  if (!mesh || !mesh->physics_body || !mesh->physics_body->soft_body) return;
  btSoftBody* body = mesh->physics_body->soft_body;
  // The pointer is cleared, and the body leaves the world, before it is deleted.
  mesh->physics_body->soft_body = nullptr;
  RemoveSoftBodyFromWorld(body);
  _mesh_descriptor* own = nullptr;
  if (const auto found = drawn_copies.find(body); found != drawn_copies.end()) {
    own = found->second;
    drawn_copies.erase(found);
  }
  delete body;
  // The vertex copy the body was drawn through goes with it, and gives back its hold on the
  // material, when nothing else uses it.
  if (own && own == mesh->descriptor && own != mesh->physics_body->source && own->reference_count <= 1) {
    mesh->descriptor = nullptr;
    DeleteDescriptorReleasingMaterial(own);
  }
}
