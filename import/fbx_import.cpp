// FBX NURBS import. The scene is the document's Objects (Model and Geometry nodes by id) and
// its "OO" Connections (child, parent; parent 0 is the root). Only the root's direct children
// whose node attribute is a "NurbsSurface" geometry are imported; knots and weights are not
// used: every 3 x 3 run of control points is read as one bicubic Bezier patch.
#include "import/fbx_import.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "core/glsl_programs.h"
#include "core/global_parameters.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/stream.h"
#include "import/fbx_reader.h"
#include "scene/camera.h"
#include "scene/default_textures.h"
#include "world/room_graph.h"

_imported_patch_record imported_patches[kImportedPatchRecords];
uint32_t imported_patch_count = 0;

namespace {

// Files imported before, by the full path they were read from.
std::set<std::string> imported_fbx_files;

// ---------------------------------------------------------------------------------------------
// Transforms (column-major doubles, translation in 12..14)

struct _dmat4 {
  double m[16];
};

_dmat4 Identity() {
  _dmat4 r{};
  r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0;
  return r;
}

_dmat4 Multiply(const _dmat4& a, const _dmat4& b) {
  _dmat4 r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a.m[k * 4 + row] * b.m[c * 4 + k];
      r.m[c * 4 + row] = sum;
    }
  return r;
}

_dmat4 Translation(const double v[3], double sign = 1.0) {
  _dmat4 r = Identity();
  r.m[12] = sign * v[0];
  r.m[13] = sign * v[1];
  r.m[14] = sign * v[2];
  return r;
}

_dmat4 Scaling(const double v[3]) {
  _dmat4 r = Identity();
  r.m[0] = v[0];
  r.m[5] = v[1];
  r.m[10] = v[2];
  return r;
}

_dmat4 AxisRotation(int axis, double degrees) {
  const double a = degrees * M_PI / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  _dmat4 r = Identity();
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  r.m[i * 4 + i] = c;
  r.m[j * 4 + j] = c;
  r.m[i * 4 + j] = s;
  r.m[j * 4 + i] = -s;
  return r;
}

// FBX rotation orders: 0 XYZ, 1 XZY, 2 YZX, 3 YXZ, 4 ZXY, 5 ZYX (6, spheric, taken as XYZ).
// The first named axis turns first, so with column vectors it stands rightmost.
_dmat4 EulerRotation(const double degrees[3], int64_t order) {
  static const int kAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
  const int* axes = kAxes[order >= 0 && order < 6 ? order : 0];
  _dmat4 r = Identity();
  for (int k = 0; k < 3; ++k) r = Multiply(AxisRotation(axes[k], degrees[axes[k]]), r);
  return r;
}

// The inverse of a pure rotation is its transpose.
_dmat4 Transposed(const _dmat4& a) {
  _dmat4 r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) r.m[c * 4 + row] = a.m[row * 4 + c];
  return r;
}

// ---------------------------------------------------------------------------------------------
// Properties70

// The "P" entries of a Properties70 block by name: entry name, type, label, flags, values.
using _property_table = std::map<std::string, const _fbx_node*>;

void CollectProperties(const _fbx_node* owner, _property_table& table) {
  const _fbx_node* block = owner ? owner->Child("Properties70") : nullptr;
  if (!block) return;
  for (const auto& p : block->children)
    if (p->name == "P" && !p->properties.empty() && p->properties[0].type == 'S') table[p->properties[0].text] = p.get();
}

struct _model_properties {
  const _property_table* own;
  const _property_table* template_table;

  const _fbx_node* Find(const char* name) const {
    auto it = own->find(name);
    if (it != own->end()) return it->second;
    it = template_table->find(name);
    return it != template_table->end() ? it->second : nullptr;
  }
  void Vector(const char* name, double out[3], double fallback) const {
    out[0] = out[1] = out[2] = fallback;
    const _fbx_node* p = Find(name);
    if (!p || p->properties.size() < 7) return;
    for (int k = 0; k < 3; ++k) {
      const double v = p->properties[4 + k].AsDouble();
      out[k] = std::isfinite(v) ? v : fallback;
    }
  }
  int64_t Integer(const char* name, int64_t fallback) const {
    const _fbx_node* p = Find(name);
    if (!p || p->properties.size() < 5) return fallback;
    return p->properties[4].AsInteger();
  }
};

// T Roff Rp Rpre R Rpost^-1 Rp^-1 Soff Sp S Sp^-1 from the static values.
_dmat4 LocalTransform(const _model_properties& props) {
  double t[3], r[3], s[3], roff[3], rp[3], pre[3], post[3], soff[3], sp[3];
  props.Vector("Lcl Translation", t, 0.0);
  props.Vector("Lcl Rotation", r, 0.0);
  props.Vector("Lcl Scaling", s, 1.0);
  props.Vector("RotationOffset", roff, 0.0);
  props.Vector("RotationPivot", rp, 0.0);
  props.Vector("PreRotation", pre, 0.0);
  props.Vector("PostRotation", post, 0.0);
  props.Vector("ScalingOffset", soff, 0.0);
  props.Vector("ScalingPivot", sp, 0.0);
  const int64_t order = props.Integer("RotationOrder", 0);
  _dmat4 m = Translation(t);
  m = Multiply(m, Translation(roff));
  m = Multiply(m, Translation(rp));
  m = Multiply(m, EulerRotation(pre, 0));
  m = Multiply(m, EulerRotation(r, order));
  m = Multiply(m, Transposed(EulerRotation(post, 0)));
  m = Multiply(m, Translation(rp, -1.0));
  m = Multiply(m, Translation(soff));
  m = Multiply(m, Translation(sp));
  m = Multiply(m, Scaling(s));
  m = Multiply(m, Translation(sp, -1.0));
  return m;
}

// The class text of an object node: its third property ("Mesh", "NurbsSurface", ...).
std::string ObjectClass(const _fbx_node& node) {
  return node.properties.size() >= 3 && node.properties[2].type == 'S' ? node.properties[2].text : std::string();
}

// "Model::name" (ASCII) or "name\0\1Model" (binary) without the class part.
std::string ObjectName(const _fbx_node& node) {
  if (node.properties.size() < 2 || node.properties[1].type != 'S') return std::string();
  const std::string& text = node.properties[1].text;
  const size_t binary = text.find(std::string("\0\1", 2));
  if (binary != std::string::npos) return text.substr(0, binary);
  const size_t ascii = text.find("::");
  return ascii != std::string::npos ? text.substr(ascii + 2) : text;
}

// The root's direct children whose attribute is a NURBS surface geometry, in the order the root
// lists them, and the FbxNode template of the Definitions (values a model does not set itself).
struct _root_surfaces {
  _property_table template_table;
  std::vector<std::pair<const _fbx_node*, const _fbx_node*>> models;  // model, geometry
};

void FindRootSurfaces(const _fbx_document& document, _root_surfaces& out) {
  const _fbx_node* objects = document.Find("Objects");
  const _fbx_node* connections = document.Find("Connections");
  if (!objects || !connections) return;

  std::unordered_map<int64_t, const _fbx_node*> models, geometries;
  for (const auto& node : objects->children) {
    if (node->properties.empty() || !node->properties[0].IsNumber()) continue;
    const int64_t id = node->properties[0].AsInteger();
    if (node->name == "Model") models.emplace(id, node.get());
    else if (node->name == "Geometry" || node->name == "NodeAttribute") geometries.emplace(id, node.get());
  }

  if (const _fbx_node* definitions = document.Find("Definitions")) {
    for (const auto& type : definitions->children) {
      if (type->name != "ObjectType" || type->properties.empty() || type->properties[0].text != "Model") continue;
      for (const auto& t : type->children)
        if (t->name == "PropertyTemplate" && !t->properties.empty() && t->properties[0].text == "FbxNode")
          CollectProperties(t.get(), out.template_table);
    }
  }

  // Root children in connection order; each model's first attribute.
  std::vector<int64_t> root_children;
  std::set<int64_t> listed;
  std::unordered_map<int64_t, const _fbx_node*> attribute_of;
  for (const auto& c : connections->children) {
    if (c->name != "C" || c->properties.size() < 3 || c->properties[0].text != "OO") continue;
    const int64_t child = c->properties[1].AsInteger(), parent = c->properties[2].AsInteger();
    if (parent == 0 && models.count(child) && listed.insert(child).second) root_children.push_back(child);
    auto geometry = geometries.find(child);
    if (geometry != geometries.end() && models.count(parent) && !attribute_of.count(parent))
      attribute_of.emplace(parent, geometry->second);
  }

  for (int64_t id : root_children) {
    auto attribute = attribute_of.find(id);
    if (attribute == attribute_of.end()) continue;
    const _fbx_node& geometry = *attribute->second;
    if (geometry.name != "Geometry" || ObjectClass(geometry) != "NurbsSurface") continue;
    out.models.emplace_back(models[id], &geometry);
  }
}

// What a geometry holds for the surfaces of the models that share it, read once: its counts and
// its control values (the first array of its Points), which are copied only as far as a
// surface that makes patches uses them.
struct _geometry_facts {
  uint32_t u_count = 0, v_count = 0;
  const _fbx_property* points = nullptr;
};

_geometry_facts ReadGeometry(const _fbx_node& geometry) {
  _geometry_facts facts;
  if (const _fbx_node* dimensions = geometry.Child("Dimensions")) {
    // Two values, or one array of two.
    std::vector<double> values;
    for (const _fbx_property& p : dimensions->properties) {
      if (!p.IsArray()) {
        values.push_back(p.AsDouble());
      } else if (p.ArraySize() <= 2) {
        const std::vector<double> numbers = p.ArrayNumbers();
        values.insert(values.end(), numbers.begin(), numbers.end());
      }
    }
    if (values.size() >= 2 && values[0] >= 0 && values[1] >= 0 && values[0] < 1e9 && values[1] < 1e9) {
      facts.u_count = uint32_t(values[0]);
      facts.v_count = uint32_t(values[1]);
    }
  }
  if (const _fbx_node* points = geometry.Child("Points"))
    for (const _fbx_property& p : points->properties)
      if (p.IsArray()) {
        facts.points = &p;
        break;
      }
  return facts;
}

// The surface without its control points: name, transform and counts.
_fbx_nurbs_surface ReadSurface(const _fbx_node& model, const _geometry_facts& geometry,
                               const _property_table& template_table) {
  _fbx_nurbs_surface surface;
  surface.model_name = ObjectName(model);
  _property_table own;
  CollectProperties(&model, own);
  const _dmat4 global = LocalTransform({&own, &template_table});
  std::memcpy(surface.global, global.m, sizeof surface.global);
  surface.u_count = geometry.u_count;
  surface.v_count = geometry.v_count;
  return surface;
}

}  // namespace

uint64_t PatchVertexCount(const _fbx_nurbs_surface& surface) {
  const uint64_t nu = surface.u_count >= 1 ? (surface.u_count - 1) / 3 : 0;
  const uint64_t nv = surface.v_count >= 1 ? (surface.v_count - 1) / 3 : 0;
  return nu * nv * 16;
}

std::vector<_fbx_nurbs_surface> RootNurbsSurfaces(const _fbx_document& document, uint32_t* left_out) {
  _root_surfaces found;
  FindRootSurfaces(document, found);
  std::vector<_fbx_nurbs_surface> surfaces;
  uint64_t vertices_made = 0;
  uint32_t over_budget = 0;
  std::unordered_map<const _fbx_node*, _geometry_facts> geometries;
  for (const auto& [model, geometry] : found.models) {
    auto known = geometries.find(geometry);
    if (known == geometries.end()) known = geometries.emplace(geometry, ReadGeometry(*geometry)).first;
    const _geometry_facts& facts = known->second;
    _fbx_nurbs_surface surface = ReadSurface(*model, facts, found.template_table);
    // Models may share one surface: each makes its own patches, so the file's total is bounded.
    // Only surfaces that make patches count, and only they copy the control values their
    // patches use (no more); BuildPatchRecord refuses the others.
    const uint64_t vertices = PatchVertexCount(surface);
    const uint64_t needed = uint64_t(surface.u_count) * surface.v_count * 4;
    const bool makes_patches =
        vertices > 0 && vertices <= kMaxPatchVertices && facts.points && facts.points->ArraySize() >= needed;
    if (makes_patches) {
      if (vertices_made + vertices > kMaxFilePatchVertices) {
        ++over_budget;
        continue;
      }
      vertices_made += vertices;
      surface.points = facts.points->ArrayNumbers(size_t(needed));
    }
    surfaces.push_back(std::move(surface));
  }
  if (left_out) *left_out = over_budget;
  return surfaces;
}

_patch_refusal BuildPatchRecord(const _fbx_nurbs_surface& surface, _imported_patch_record& record) {
  record.vertices.clear();
  record.indices.clear();
  const uint32_t nu = surface.u_count >= 1 ? (surface.u_count - 1) / 3 : 0;
  const uint32_t nv = surface.v_count >= 1 ? (surface.v_count - 1) / 3 : 0;
  // Nothing is made from the dimensions before they pass: they may promise far more points
  // than the file holds.
  if (nu == 0 || nv == 0) return PATCHES_NONE;
  if (PatchVertexCount(surface) > kMaxPatchVertices) return PATCHES_TOO_MANY;
  if (surface.points.size() < uint64_t(surface.u_count) * surface.v_count * 4) return PATCHES_SHORT_POINTS;
  const double* m = surface.global;
  uint32_t negative = 0;
  for (int k : {0, 5, 10}) negative += m[k] < 0.0 ? 1 : 0;
  const bool flip = negative % 2 == 1;

  // Control points through the transform, axes mapped to the engine's.
  std::vector<_vec3> mapped(size_t(surface.u_count) * surface.v_count);
  for (size_t i = 0; i < mapped.size(); ++i) {
    _vec3 p = {float(surface.points[i * 4]), float(surface.points[i * 4 + 1]), float(surface.points[i * 4 + 2])};
    TransformPointDouble(m, p);
    mapped[i] = {-p.x, p.z, p.y};
  }
  // The cubic Bezier basis (symmetric).
  _mat4 basis;
  const float b[16] = {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0};
  std::memcpy(basis.m, b, sizeof b);
  for (uint32_t j = 0; j < nv; ++j) {
    for (uint32_t i = 0; i < nu; ++i) {
      const size_t first = record.vertices.size();
      for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t row = 3 * j + k / 4;
        const uint32_t column = flip ? 3 * i + 3 - (k % 4) : 3 * i + (k % 4);
        const _vec3& p = mapped[size_t(row) * surface.u_count + column];
        _mesh_vertex v;
        std::memset(&v, 0, sizeof v);
        v.position[0] = p.x;
        v.position[1] = p.y;
        v.position[2] = p.z;
        v.uv0[0] = (float(i) - 1.0f) / float(nu);
        v.uv0[1] = (float(j) - 1.0f) / float(nv);
        v.uv1[0] = 0.0f;
        v.uv1[1] = 1.0f;
        record.indices.push_back(uint16_t(record.vertices.size()));
        record.vertices.push_back(v);
      }
      // C = B G B per axis, on scratch stack 6.
      for (int axis = 0; axis < 3; ++axis) {
        _mat4 g, c;
        for (uint32_t k = 0; k < 16; ++k) g.m[k] = record.vertices[first + k].position[axis];
        PushMatrix(6);
        LoadMatrix(6, basis);
        MultMatrix(6, g);
        MultMatrix(6, basis);
        GetMatrix(6, c);
        PopMatrix(6);
        for (uint32_t k = 0; k < 16; ++k) record.vertices[first + k].position[axis] = c.m[k];
      }
    }
  }
  return PATCHES_MADE;
}

int ImportFBXFrom(_stream& stream, const char* full_path) {
  if (!full_path || !stream.is_open) return 0;
  if (imported_fbx_files.count(full_path)) return 2;
  _fbx_document document;
  std::string error;
  if (!ReadFbxDocument(stream.data, stream.size, document, error)) {
    engine_log("!warning: fbx (%s) not read: %s.\n", full_path, error.c_str());
    return 0;
  }
  imported_fbx_files.insert(full_path);
  uint32_t over_budget = 0;
  const std::vector<_fbx_nurbs_surface> surfaces = RootNurbsSurfaces(document, &over_budget);
  bool table_full_reported = false;
  uint32_t refused[4] = {};
  for (const _fbx_nurbs_surface& surface : surfaces) {
    if (imported_patch_count >= kImportedPatchRecords) {
      if (!table_full_reported)
        engine_log("!warning: fbx (%s): the %u patch records are taken, further NURBS surfaces ignored.\n", full_path,
                   kImportedPatchRecords);
      table_full_reported = true;
      continue;
    }
    const _patch_refusal refusal = BuildPatchRecord(surface, imported_patches[imported_patch_count]);
    if (refusal == PATCHES_MADE)
      ++imported_patch_count;
    else
      ++refused[refusal];
  }
  if (refused[PATCHES_NONE])
    engine_log("!warning: fbx (%s): %u NURBS surfaces without patches (fewer than 4 control points on a side) left "
               "out.\n",
               full_path, refused[PATCHES_NONE]);
  if (refused[PATCHES_TOO_MANY])
    engine_log("!warning: fbx (%s): %u NURBS surfaces of more than %u patch vertices left out.\n", full_path,
               refused[PATCHES_TOO_MANY], kMaxPatchVertices);
  if (refused[PATCHES_SHORT_POINTS])
    engine_log("!warning: fbx (%s): %u NURBS surfaces with fewer control points than their dimensions left out.\n",
               full_path, refused[PATCHES_SHORT_POINTS]);
  if (over_budget)
    engine_log("!warning: fbx (%s): %u NURBS surfaces past %u patch vertices in one file ignored.\n", full_path,
               over_budget, kMaxFilePatchVertices);
  return 1;
}

int ImportFBX(const char* full_path) {
  if (!full_path || !*full_path) return 0;
  _stream stream(full_path, IO_READ);
  if (!stream.is_open) return 0;
  return ImportFBXFrom(stream, full_path);
}

namespace {

constexpr GLint kEnvironmentUnit = 4;
// A build of the tessellation program failed: no new attempt each frame (a rebuild of every
// program, which builds this slot too, brings it back).
bool patch_program_failed = false;

_glsl_program* PatchProgram() {
  if (_glsl_program* program = GetGlslProgram(PROGRAM_BEZIER_TESS)) return program;
  if (patch_program_failed) return nullptr;
  RegisterGlslShaderFile(PROGRAM_BEZIER_TESS, "data://glsl_shaders/bezier_tess.shader", "");
  _glsl_program* program = RebuildGlslProgram(PROGRAM_BEZIER_TESS, "");
  if (!program) {
    patch_program_failed = true;
    engine_log("!error: program %d (glsl_shaders/bezier_tess.shader) cannot be built, imported patches are not drawn.\n",
               PROGRAM_BEZIER_TESS);
  }
  return program;
}

}  // namespace

void DrawImportedPatches() {
  if (imported_patch_count == 0) return;
  if (!glPatchParameteri) {
    if (ReportOnce(imported_patches, "no tessellation"))
      engine_log("!error: no tessellation shaders (OpenGL 4.0), imported patches are not drawn.\n");
    return;
  }
  _glsl_program* program = PatchProgram();
  if (!program) return;
  const float* f = global_parameters.f;
  glEnable(GL_CULL_FACE);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glEnableVertexAttribArray(ATTRIBUTE_NORMAL);
  glPatchParameteri(GL_PATCH_VERTICES, 16);
  glUseProgram(program->program);
  if (program->mvp >= 0) glUniformMatrix4fv(program->mvp, 1, GL_FALSE, main_camera.view_projection.m);
  if (program->view_pos >= 0) glUniform3fv(program->view_pos, 1, &main_camera.placement.m[12]);
  if (program->hdr_params >= 0) glUniform2f(program->hdr_params, f[28], f[29]);
  // The first environment probe's cube map, else the default one.
  const _envprobe* probe = room_graph.envprobes.First();
  glActiveTexture(GL_TEXTURE0 + kEnvironmentUnit);
  glBindTexture(GL_TEXTURE_CUBE_MAP, probe && probe->cube_texture ? probe->cube_texture : default_cube_map);
  if (program->env_map >= 0) glUniform1i(program->env_map, kEnvironmentUnit);
  glActiveTexture(GL_TEXTURE0);
  // From client memory.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  for (uint32_t i = 0; i < imported_patch_count && i < kImportedPatchRecords; ++i) {
    const _imported_patch_record& record = imported_patches[i];
    if (record.indices.empty()) continue;
    glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex), record.vertices[0].position);
    glVertexAttribPointer(ATTRIBUTE_NORMAL, 3, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex), record.vertices[0].normal);
    glDrawElements(GL_PATCHES, GLsizei(record.indices.size()), GL_UNSIGNED_SHORT, record.indices.data());
  }
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
  glDisableVertexAttribArray(ATTRIBUTE_NORMAL);
  glDisable(GL_CULL_FACE);
}
