// Model import dispatch and the descriptor passes that go with it.
#include "scene/mesh_import.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/class_registry.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/planes.h"
#include "core/script_api.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "scene/delaunay.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_utilities.h"
#include "scene/vertex_welder.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Importer table

const _mesh_import_format* FindImportFormat(const char* file) {
  const char* name = LastPathPart(file);
  const char* dot = std::strrchr(name, '.');
  if (!dot) return nullptr;
  for (uint32_t i = 0; i < mesh_import_table.count; ++i)
    if (NameEquals(dot, mesh_import_table.rows[i].extension)) return &mesh_import_table.rows[i];
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Raw mesh cache

bool ModificationTime(const char* path, timespec& out) {
  _string resolved;
  if (!ResolveExistingPath(path, resolved)) return false;
  struct stat st;
  if (stat(resolved.text, &st) != 0) return false;
  out = st.st_mtim;
  return true;
}

bool Older(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Reads file#0, file#1, ... until one is missing; a file older than the model is stale and
// ends the run, so an edited model is imported again and the extra pieces of an older
// import are never picked up. True when file#0 was there.
bool ReadCachedPieces(const char* file) {
  timespec source_time{};
  const bool have_source = ModificationTime(file, source_time);
  bool first = false;
  for (int32_t i = 0;; ++i) {
    _string name;
    MakeIndexedName(name, file, i);
    if (IsInvalid(FindClassByName(name.text)) && have_source) {
      timespec cache_time;
      if (ModificationTime(name.text, cache_time) && Older(cache_time, source_time)) {
        if (i == 0) engine_log("!info: %s is newer than its raw mesh files, imported again.\n", file);
        break;
      }
    }
    if (!ReadRawMesh(name.text)) break;
    if (i == 0) first = true;
  }
  return first;
}

// ---------------------------------------------------------------------------------------------
// Material scripts

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// A material named by a data path gets its script under that path. Nothing else is written:
// not a name that leaves the data root, and not over a file that is no material script (a
// material named like the model or one of its textures).
void WriteMaterialScript(_gmaterial2* material) {
  if (!material || !StartsWith(material->name.text, "data://")) return;
  if (!IsContainedDataPath(material->name.text, "material script")) return;
  {
    _stream existing(material->name.text, IO_READ);
    if (existing.is_open && existing.Text() && !StartsWith(existing.Text(), "--begin gmaterial")) {
      engine_log("!warning: material script %s would replace another file, not written.\n", material->name.text);
      return;
    }
  }
  _stream out(material->name.text, IO_WRITE);
  if (!out.is_open) {
    engine_log("!!!error: cant save material %s.\n", material->name.text);
    return;
  }
  material->WriteScript(&out);
}

// A cached piece is written under its name with this after it, and takes its name when every
// piece of the import was written.
constexpr char kUnfinishedCacheSuffix[] = ".unfinished";

// The raw mesh files and material scripts of the import's descriptors. The cache is whole or
// absent: the pieces are written under unfinished names and renamed when all of them (and the
// material scripts) were written, so a write the load refused partway, or a failed one, leaves
// no piece the next import would read as the whole model.
void WriteCache(const char* file, const std::vector<_mesh_descriptor*>& made) {
  struct _written {
    std::string unfinished, finished;  // file-system paths
  };
  std::vector<_written> written;
  bool whole = true;
  std::set<const _gmaterial2*> scripted;
  for (_mesh_descriptor* d : made) {
    const std::string unfinished = std::string(d->name.text) + kUnfinishedCacheSuffix;
    _stream out(unfinished.c_str(), IO_WRITE);
    if (!out.is_open) {
      engine_log("!warning: cannot write the raw mesh %s.\n", d->name.text);
      whole = false;
      break;
    }
    const bool ok = d->WriteRawMesh(&out) && out.Flush() == 0;
    const std::string resolved = out.full_path.text;
    out.CloseFile();  // a file whose write the load refused is removed here
    if (!ok) {
      // The load's refusal said so already.
      if (!LoadOverBudget()) engine_log("!warning: writing the raw mesh %s failed.\n", d->name.text);
      std::remove(resolved.c_str());
      whole = false;
      break;
    }
    written.push_back({resolved, resolved.substr(0, resolved.size() - (sizeof kUnfinishedCacheSuffix - 1))});
    if (scripted.insert(d->material).second) WriteMaterialScript(d->material);
  }
  // A material script the load refused leaves the pieces naming a material nobody makes.
  whole = whole && !LoadOverBudget();
  // Only the pieces really renamed count: the clean-up removes those under their finished
  // names, and whatever holds the finished name of a piece whose rename failed (a folder, say)
  // is not the import's.
  size_t renamed = 0;
  while (whole && renamed < written.size()) {
    if (std::rename(written[renamed].unfinished.c_str(), written[renamed].finished.c_str()) != 0)
      whole = false;
    else
      ++renamed;
  }
  if (!whole) {
    for (size_t i = 0; i < written.size(); ++i)
      std::remove(i < renamed ? written[i].finished.c_str() : written[i].unfinished.c_str());
    engine_log("!warning: mesh (%s) not cached: its raw mesh files were not all written.\n", file);
  }
}

_mesh_descriptor* AsDescriptor(_class* object) {
  return object->type == CT_MESH_DESCRIPTOR ? static_cast<_mesh_descriptor*>(object) : nullptr;
}

// Everything the importer registered as file#i becomes one descriptor per material (more where
// a material passes 65,536 vertices). The number of descriptors built.
uint32_t MergeImportedPieces(const char* file) {
  std::vector<_mesh_descriptor*> pieces;
  for (int32_t i = 0;; ++i) {
    _mesh_descriptor* d = AsDescriptor(FindIndexedClass(file, i));
    if (!d) break;
    pieces.push_back(d);
  }
  if (pieces.empty()) return 0;
  _mesh_merger merger(file);
  for (_mesh_descriptor* d : pieces) merger.Add(d->material, d->vertices, d->indices[0], d->bone_palette);
  for (_mesh_descriptor* d : pieces) {
    d->ReplaceMaterial(nullptr);
    delete d;
  }
  merger.Build();
  if (merger.failed) engine_log("!!!error: mesh (%s) merge failed.\n", file);
  // A subdivided part past 65,536 vertices goes on in descriptors after the merged ones.
  uint32_t next = uint32_t(merger.parts.size());
  std::vector<_mesh_descriptor*> made;
  for (uint32_t i = 0; i < merger.parts.size(); ++i) {
    _mesh_descriptor* d = AsDescriptor(FindIndexedClass(file, int32_t(i)));
    if (!d) continue;
    std::vector<_mesh_piece> further;
    // The merger uploaded it; only a subdivided one needs new buffers.
    if (std::strstr(d->name.text, "sentry") && d->Subdivide(0.4f, &further)) d->Upload();
    made.push_back(d);
    for (const _mesh_piece& piece : further) {
      _string name;
      MakeIndexedName(name, file, int32_t(next++));
      auto* more = new _mesh_descriptor(name.text, d->material);
      if (!more->SetPiece(piece)) {
        delete more;
        break;
      }
      more->Upload();
      made.push_back(more);
    }
  }
  // An import its budget cut short is not cached: the next import reads the file again.
  if (!LoadOverBudget()) WriteCache(file, made);
  return next;
}

// ---------------------------------------------------------------------------------------------
// Welding

constexpr float kWeldTolerance = 0.003f;
constexpr float kWeldMinimumArea = 0.0001f;

_vec3 PositionOf(const _mesh_vertex& v) { return {v.position[0], v.position[1], v.position[2]}; }

// The twelve compared components: position, texture set 0, the first coordinate of set 1,
// tangent and normal.
bool SameWeldVertex(const _mesh_vertex& a, const _mesh_vertex& b) {
  const float pa[12] = {a.position[0], a.position[1], a.position[2], a.uv0[0], a.uv0[1], a.uv1[0],
                        a.tangent[0],  a.tangent[1],  a.tangent[2],  a.normal[0], a.normal[1], a.normal[2]};
  const float pb[12] = {b.position[0], b.position[1], b.position[2], b.uv0[0], b.uv0[1], b.uv1[0],
                        b.tangent[0],  b.tangent[1],  b.tangent[2],  b.normal[0], b.normal[1], b.normal[2]};
  for (int k = 0; k < 12; ++k)
    if (!(std::fabs(pa[k] - pb[k]) <= kWeldTolerance)) return false;
  return true;
}

struct _weld_result {
  std::vector<_mesh_vertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<uint32_t> remap;  // old vertex -> new, UINT32_MAX when no kept triangle used it
};

// Welds the triangles (32-bit indices into vertices) in first-seen order.
void WeldTriangles(const _mesh_vertex* vertices, uint32_t vertex_count, const uint32_t* triangles,
                   size_t index_count, _weld_result& out) {
  // Candidates come from a grid over all twelve components, so many vertices at one position
  // that differ in the others are not compared with each other.
  constexpr uint8_t kFloat = sizeof(float);
  _weld_grid grid({{0, 3, false, kWeldTolerance},
                   {offsetof(_mesh_vertex, uv0) / kFloat, 2, false, kWeldTolerance},
                   {offsetof(_mesh_vertex, uv1) / kFloat, 1, false, kWeldTolerance},
                   {offsetof(_mesh_vertex, tangent) / kFloat, 3, false, kWeldTolerance},
                   {offsetof(_mesh_vertex, normal) / kFloat, 3, false, kWeldTolerance}});
  out.vertices.clear();
  out.indices.clear();
  out.remap.assign(vertex_count, UINT32_MAX);
  for (size_t t = 0; t + 2 < index_count; t += 3) {
    const uint32_t corner[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
    if (corner[0] >= vertex_count || corner[1] >= vertex_count || corner[2] >= vertex_count) continue;
    const double area = WeldTriangleArea(vertices[corner[0]], vertices[corner[1]], vertices[corner[2]]);
    if (!(area > double(kWeldMinimumArea))) continue;
    for (uint32_t c : corner) {
      const _mesh_vertex& v = vertices[c];
      uint32_t index = out.remap[c];
      if (index == UINT32_MAX) {
        index = grid.FindFirst(v, [&](uint32_t i) { return SameWeldVertex(out.vertices[i], v); });
        if (index == UINT32_MAX) {
          index = uint32_t(out.vertices.size());
          out.vertices.push_back(v);
          grid.Append(v);
        }
        out.remap[c] = index;
      }
      out.indices.push_back(index);
    }
  }
}

// Replaces the descriptor's vertices and index list 0 with the welded triangles; list 1 follows
// the new numbering (its triangles with a vanished corner go). When the weld keeps more vertices
// than 16-bit indices address: with further, the descriptor takes the first piece and further
// the others; without, false and the descriptor untouched.
bool ApplyWeld(_mesh_descriptor& d, const _mesh_vertex* vertices, uint32_t vertex_count,
               const std::vector<uint32_t>& triangles, const char* pass, std::vector<_mesh_piece>* further) {
  _weld_result result;
  WeldTriangles(vertices, vertex_count, triangles.data(), triangles.size(), result);
  const bool split = result.vertices.size() > kMaxMeshVertices;
  if (split && !further) {
    engine_log("!!!error: mesh (%s) %s: %u vertices do not fit 16-bit indices, left as it was.\n", d.name.text, pass,
               uint32_t(result.vertices.size()));
    return false;
  }
  // Within 65,536 vertices the one piece is the weld itself: the weld numbers its vertices in
  // first use, the order the split copies them in.
  _mesh_piece_split split_weld;
  for (size_t t = 0; t + 2 < result.indices.size(); t += 3) split_weld.AddTriangle(result.vertices, &result.indices[t]);
  std::vector<_mesh_piece>& pieces = split_weld.pieces;
  if (pieces.empty()) pieces.emplace_back();
  // The level-of-detail list stays with the first piece; it is drawn nowhere, and a triangle of
  // it whose corners went to other pieces is told.
  std::vector<uint16_t> lod;
  uint32_t lod_left = 0;
  for (uint32_t t = 0; t + 2 < d.indices[1].count; t += 3) {
    uint32_t mapped[3];
    bool kept = true, vanished = false;
    for (int k = 0; k < 3; ++k) {
      const uint32_t old = d.indices[1][t + k];
      const uint32_t welded = old < vertex_count ? result.remap[old] : UINT32_MAX;
      vanished = vanished || welded == UINT32_MAX;
      const uint32_t local = welded != UINT32_MAX ? split_weld.IndexInFirstPiece(welded) : UINT32_MAX;
      kept = kept && local != UINT32_MAX;
      mapped[k] = kept ? local : 0;
    }
    if (kept)
      lod.insert(lod.end(), {uint16_t(mapped[0]), uint16_t(mapped[1]), uint16_t(mapped[2])});
    else if (!vanished)
      ++lod_left;
  }
  if (lod_left)
    engine_log("!warning: mesh (%s) %s: %u level-of-detail triangles reach past the first %u vertices, left out.\n",
               d.name.text, pass, lod_left, kMaxMeshVertices);
  if (!d.SetPiece(pieces[0])) return false;
  d.indices[1].Assign(lod.data(), uint32_t(lod.size()));
  d.optimised = 0;  // the weld's first-seen order is no cache order
  if (further) further->assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Subdivision

// More cut vertices than this in one subdivision is taken for a spacing far too fine.
constexpr size_t kMaxSubdivisionVertices = size_t(1) << 20;

float Component(const _mesh_vertex& v, int axis) { return v.position[axis]; }

int64_t CellOf(double coordinate) { return int64_t(std::floor(std::clamp(coordinate * 1000.0, -1e15, 1e15))); }

uint64_t CellKey(int64_t x, int64_t y) { return uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y); }

_plane AxisPlane(int axis, float coordinate) {
  _plane plane = {0.0f, 0.0f, 0.0f, -coordinate};
  (axis == 0 ? plane.a : axis == 1 ? plane.b : plane.c) = 1.0f;
  return plane;
}

struct _slicer {
  std::vector<_mesh_vertex>& vertices;
  float box_min[3], box_max[3];
  float spacing;
  bool overflow = false;

  // Cuts the segments (vertex index pairs) with the planes of the axis that lie at box minimum
  // + k spacing within the box, plane after plane; the cut vertices go to the vertex array and
  // their indices to points.
  void Cut(const std::vector<std::pair<uint32_t, uint32_t>>& segments, int axis, std::vector<uint32_t>& points) {
    if (segments.empty()) return;
    float low = INFINITY, high = -INFINITY;
    for (const auto& [a, b] : segments) {
      low = std::min({low, Component(vertices[a], axis), Component(vertices[b], axis)});
      high = std::max({high, Component(vertices[a], axis), Component(vertices[b], axis)});
    }
    const double last_plane = std::floor((double(box_max[axis]) - box_min[axis]) / spacing);
    // Planes outside the segments' extent cut nothing; one more on each side absorbs rounding.
    const double first = std::max(0.0, std::floor((double(low) - box_min[axis]) / spacing) - 1.0);
    const double last = std::min(last_plane, std::ceil((double(high) - box_min[axis]) / spacing) + 1.0);
    if (last - first > double(kMaxSubdivisionVertices)) {
      overflow = true;
      return;
    }
    for (double k = first; k <= last; k += 1.0) {
      const float coordinate = box_min[axis] + float(k) * spacing;
      if (coordinate > box_max[axis]) break;
      const _plane plane = AxisPlane(axis, coordinate);
      for (const auto& [a, b] : segments) {
        _mesh_vertex cut = vertices[a];
        if (!IntersectVertexSegmentPlane(cut, vertices[a], vertices[b], plane)) continue;
        if (vertices.size() >= kMaxSubdivisionVertices) {
          overflow = true;
          return;
        }
        points.push_back(uint32_t(vertices.size()));
        vertices.push_back(cut);
      }
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Descriptors made by the room passes

// The descriptor of that name, made with the material when nothing has the name; null (logged)
// when another kind of object holds it.
_mesh_descriptor* DescriptorNamed(const char* name, _gmaterial2* material, const char* pass) {
  _class* found = FindClassByName(name);
  if (IsInvalid(found)) return new _mesh_descriptor(name, material);
  _mesh_descriptor* d = AsDescriptor(found);
  if (!d) engine_log("!warning: %s - %s is a %s, not a mesh descriptor.\n", pass, name, found->GetTypeName());
  return d;
}

}  // namespace

_mesh_import_table mesh_import_table;

const _mesh_import_format* MeshImportFormats(uint32_t& count) {
  count = mesh_import_table.count;
  return mesh_import_table.rows;
}

void MeshImportName(const char* file, _string& name) {
  static const char* const kProtocols[] = {"data://", "file://"};
  const char* rest = nullptr;
  for (const char* protocol : kProtocols)
    if (std::strncmp(file, protocol, std::strlen(protocol)) == 0) rest = file + std::strlen(protocol);
  if (!rest) {
    name = file;
    return;
  }
  std::string plain(file, size_t(rest - file));
  if (*rest == '/' || *rest == '\\') plain += '/';
  bool first = true;
  for (const char* p = rest; *p;) {
    const char* end = p + std::strcspn(p, "/\\");
    const std::string element(p, size_t(end - p));
    if (!element.empty() && element != ".") {
      if (!first) plain += '/';
      plain += element;
      first = false;
    }
    p = *end ? end + 1 : end;
  }
  // The first spelling of a file stands for it from then on (links and both protocols name it).
  static std::unordered_map<std::string, std::string> names;
  _string resolved;
  char real[PATH_MAX];
  if (ResolveExistingPath(plain.c_str(), resolved) && realpath(resolved.text, real))
    plain = names.emplace(real, plain).first->second;
  name = plain.c_str();
}

int ImportMeshFile(const char* file, const char* skin_file) {
  if (!file || !*file) return 0;
  _string name;
  MeshImportName(file, name);
  file = name.text;
  const _load_scope load(file);
  // Materials of one model often name one picture: it is decoded once for all of them.
  const _shared_layer_pictures shared_pictures;
  if (ReadCachedPieces(file)) return 2;
  int result = 0;
  const _mesh_import_format* format = FindImportFormat(file);
  {
    _stream in(file, IO_READ);
    if (!in.is_open) return 0;
    if (format && format->import) result = format->import(file, skin_file ? skin_file : "", in);
  }
  const uint32_t built = MergeImportedPieces(file);
  if (result != 0 && built == 0 && format && format->names_pieces_after_file) {
    engine_log("!error: mesh (%s): the import made no mesh.\n", file);
    return 0;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// _mesh_descriptor passes

bool _mesh_descriptor::Weld() {
  std::vector<uint32_t> triangles(indices[0].begin(), indices[0].end());
  return ApplyWeld(*this, vertices.data, vertices.count, triangles, "weld", nullptr);
}

bool _mesh_descriptor::Subdivide(float spacing, std::vector<_mesh_piece>* further) {
  if (further) further->clear();
  if (!(spacing > 0.0f) || !std::isfinite(spacing)) {
    engine_log("!warning: mesh (%s) subdivision with spacing %g refused.\n", name.text, double(spacing));
    return false;
  }
  if (vertices.count == 0) return true;
  std::vector<_mesh_vertex> work(vertices.begin(), vertices.end());
  _slicer slicer{work, {INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}, spacing};
  for (const _mesh_vertex& v : vertices) {
    for (int k = 0; k < 3; ++k) {
      slicer.box_min[k] = std::min(slicer.box_min[k], v.position[k]);
      slicer.box_max[k] = std::max(slicer.box_max[k], v.position[k]);
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(slicer.box_min[k]) || !std::isfinite(slicer.box_max[k])) {
      engine_log("!warning: mesh (%s) has positions that are not finite, not subdivided.\n", name.text);
      return false;
    }
  }

  std::vector<uint32_t> triangles;
  std::vector<uint32_t> points;
  std::vector<std::pair<uint32_t, uint32_t>> segments;
  std::vector<uint32_t> kept;
  std::vector<double> projected;
  std::unordered_map<uint64_t, std::vector<uint32_t>> near_cells;
  const uint32_t original_count = vertices.count;
  for (uint32_t t = 0; t + 2 < indices[0].count; t += 3) {
    const uint32_t corner[3] = {indices[0][t], indices[0][t + 1], indices[0][t + 2]};
    if (corner[0] >= original_count || corner[1] >= original_count || corner[2] >= original_count) continue;
    _plane plane;
    ComputeTrianglePlane(plane, PositionOf(work[corner[0]]), PositionOf(work[corner[1]]), PositionOf(work[corner[2]]));
    // The dominant axis is the normal's largest component; the other two are sliced.
    int dominant = 2;
    if (std::fabs(plane.b) > std::fabs(plane.c)) dominant = 1;
    if (std::fabs(plane.a) > std::fabs(dominant == 1 ? plane.b : plane.c)) dominant = 0;
    const int first_axis = dominant == 1 ? 0 : dominant == 0 ? 2 : 0;
    const int second_axis = dominant == 1 ? 2 : 1;

    points.clear();
    segments = {{corner[0], corner[1]}, {corner[1], corner[2]}, {corner[2], corner[0]}};
    slicer.Cut(segments, first_axis, points);
    // The second planes cut the chords of the first ones and the edges themselves, so edges
    // that run along the first planes are divided too.
    std::vector<std::pair<uint32_t, uint32_t>> chords(segments);
    for (size_t i = 0; i + 1 < points.size(); i += 2) chords.emplace_back(points[i], points[i + 1]);
    slicer.Cut(chords, second_axis, points);
    if (slicer.overflow) {
      engine_log("!!!error: mesh (%s) subdivision with spacing %g makes too many vertices, left as it was.\n",
                 name.text, double(spacing));
      return false;
    }
    if (points.empty()) {
      triangles.insert(triangles.end(), corner, corner + 3);
      continue;
    }
    points.insert(points.end(), corner, corner + 3);
    kept.clear();
    projected.clear();
    near_cells.clear();
    for (uint32_t p : points) {
      const double x = work[p].position[first_axis], y = work[p].position[second_axis];
      // Points closer than 0.001 to an earlier one lie in the 3 x 3 cells of that size around it.
      const int64_t cx = CellOf(x), cy = CellOf(y);
      bool near = false;
      for (int64_t dx = -1; dx <= 1 && !near; ++dx) {
        for (int64_t dy = -1; dy <= 1 && !near; ++dy) {
          auto cell = near_cells.find(CellKey(cx + dx, cy + dy));
          if (cell == near_cells.end()) continue;
          for (uint32_t i : cell->second) {
            const double ex = projected[2 * i] - x, ey = projected[2 * i + 1] - y;
            if (ex * ex + ey * ey < 1e-6) {
              near = true;
              break;
            }
          }
        }
      }
      if (near) continue;
      near_cells[CellKey(cx, cy)].push_back(uint32_t(kept.size()));
      kept.push_back(p);
      projected.insert(projected.end(), {x, y});
    }
    if (kept.size() <= 2) continue;
    _delaunay2d* triangulation = Delaunay2D(projected.data(), uint32_t(kept.size()));
    const _vec3 normal = {plane.a, plane.b, plane.c};
    uint32_t at = 0;
    for (uint32_t f = 0; f < triangulation->face_count && at < triangulation->face_data_count; ++f) {
      const int32_t k = triangulation->faces[at];
      const int32_t* face = triangulation->faces + at + 1;
      at += 1 + uint32_t(std::max(k, 0));
      if (f == 0 || k < 3 || at > triangulation->face_data_count) continue;  // face 0 is the outside
      for (int32_t j = 1; j + 1 < k; ++j) {
        if (uint32_t(face[0]) >= kept.size() || uint32_t(face[j]) >= kept.size() || uint32_t(face[j + 1]) >= kept.size())
          continue;
        uint32_t tri[3] = {kept[uint32_t(face[0])], kept[uint32_t(face[j])], kept[uint32_t(face[j + 1])]};
        _vec3 e1, e2, n;
        SubVec3(e1, PositionOf(work[tri[1]]), PositionOf(work[tri[0]]));
        SubVec3(e2, PositionOf(work[tri[2]]), PositionOf(work[tri[0]]));
        CrossVec3(n, e1, e2);
        if (Dot(n, normal) < 0.0f) std::swap(tri[1], tri[2]);
        triangles.insert(triangles.end(), tri, tri + 3);
      }
    }
    FreeDelaunay2D(triangulation);
  }
  return ApplyWeld(*this, work.data(), uint32_t(work.size()), triangles, "subdivision", further);
}

void _mesh_descriptor::ComputeBorderDirections(_array<uint32_t>& border, _fixed_array<_vec4>& directions) const {
  border.Clear();
  directions.Resize(vertices.count);
  std::vector<_triangle_adjacency> triangles;
  for (uint32_t t = 0; t + 2 < indices[0].count; t += 3) {
    _triangle_adjacency record;
    std::memset(&record, 0, sizeof record);
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      record.vertices[k] = indices[0][t + k];
      inside = inside && record.vertices[k] < vertices.count;
    }
    if (inside) triangles.push_back(record);
  }
  BuildTriangleAdjacency(triangles.data(), uint32_t(triangles.size()));
  std::vector<uint8_t> listed(vertices.count, 0);
  for (const _triangle_adjacency& t : triangles) {
    _vec3 centroid = {0.0f, 0.0f, 0.0f};
    for (uint32_t v : t.vertices) AddVec3(centroid, centroid, PositionOf(vertices[v]));
    ScaleVec3(centroid, centroid, 1.0f / 3.0f);
    for (int k = 0; k < 3; ++k) {
      if (t.neighbours[k] >= 0) continue;
      for (uint32_t v : {t.vertices[k], t.vertices[(k + 1) % 3]}) {
        if (listed[v]) continue;
        listed[v] = 1;
        border.Append(v);
        _vec3 direction;
        SubVec3(direction, centroid, PositionOf(vertices[v]));
        NormalizeVec3(direction);
        directions[v] = {direction.x, direction.y, direction.z, 0.0f};
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Room meshes

void BoxMapMeshDescriptor(const char* name, _gmaterial2* const materials[3], const _vec4* points,
                          uint32_t point_count, uint32_t flip, const float scales[6]) {
  if (!name || !materials || !scales || (!points && point_count)) return;
  _box_map_params params;
  params.points = points;
  params.point_count = point_count;
  params.flip = flip;
  for (int i = 0; i < 3; ++i) {
    params.u_scale[i] = scales[2 * i];
    params.v_scale[i] = scales[2 * i + 1];
    params.materials[i] = materials[i];
  }
  _fixed_array<_mesh_vertex> class_vertices[3];
  _fixed_array<uint16_t> class_indices[3];
  BoxMapConvexHull(class_vertices, class_indices, params);
  for (int i = 0; i < 3; ++i) {
    if (!class_vertices[i].count || !class_indices[i].count) continue;
    _string piece;
    MakeIndexedName(piece, name, i);
    _mesh_descriptor* d = DescriptorNamed(piece.text, materials[i], "BoxMapMeshDescriptor");
    if (!d) continue;
    d->ReplaceMaterial(materials[i]);
    d->vertices = class_vertices[i];
    d->indices[0] = class_indices[i];
    d->indices[1].Free();
    d->Weld();
    d->OptimizeIndices();
    d->optimised = 1;
    d->Upload();
    d->Save();
  }
}

_mesh_descriptor* evaluatePatch(const char* name, _gmaterial2* material, const _patch_params& patch) {
  if (!name) return nullptr;
  if (patch.width == 0 || patch.height == 0 || !patch.control_points) {
    engine_log("!warning: evaluatePatch - zero controll points (%s).\n", name);
    return nullptr;
  }
  if (patch.width % 2 == 0 || patch.height % 2 == 0) {
    engine_log("!warning: evaluatePatch - invalid number of controll points (%s).\n", name);
    return nullptr;
  }
  _fixed_array<_mesh_vertex> patch_vertices;
  _fixed_array<uint16_t> patch_indices;
  if (!BuildPatchMesh(patch_vertices, patch_indices, patch)) {
    engine_log("!warning: evaluatePatch - the patch cannot be evaluated (%s).\n", name);
    return nullptr;
  }
  GenerateNormals(patch_vertices.count, patch_vertices.data, patch_indices.data, patch_indices.count, 3);
  GenerateTangents(patch_vertices.count, patch_vertices.data, patch_indices.data, patch_indices.count, 3);
  _string piece;
  MakeIndexedName(piece, name, 0);
  _mesh_descriptor* d = DescriptorNamed(piece.text, material, "evaluatePatch");
  if (!d) return nullptr;
  d->ReplaceMaterial(material);
  d->vertices = patch_vertices;
  d->indices[0] = patch_indices;
  d->indices[1].Free();
  d->OptimizeIndices();
  d->optimised = 1;
  d->Upload();
  d->Save();
  return d;
}

namespace {

// An import that gave nothing says why when no importer did: the file is missing, or no
// importer reads its format (the formats that are read are listed).
void ReportNothingImported(const ScriptArgs& a, const char* file) {
  {
    _stream in(file, IO_READ);
    if (!in.is_open) {
      a.NotFound(file);
      return;
    }
  }
  const _mesh_import_format* format = FindImportFormat(file);
  if (format && format->import) return;
  _string read;
  for (uint32_t i = 0; i < mesh_import_table.count; ++i) {
    if (!mesh_import_table.rows[i].import) continue;
    if (!read.Empty()) read.Append(" ");
    read.Append(mesh_import_table.rows[i].extension);
  }
  engine_log("'ImportMesh' : no importer reads %s; models are read from %s files.\n", file, read.text);
}

}  // namespace

namespace script {

int ImportMesh(lua_State* L) {
  ScriptArgs a(L, "ImportMesh");
  if (!a.Exactly(2)) return 0;
  const char* file;
  const char* skin_file;
  if (!a.Text(1, file) || !a.Text(2, skin_file)) return 0;
  const int result = ImportMeshFile(file, skin_file);
  if (result == 0) ReportNothingImported(a, file);
  return PushInteger(L, result);
}

}  // namespace script
