// Light probes (six ambient colours at a point, interpolated over their Delaunay tetrahedra)
// and environment probes (a captured cube map with its dominant light). The room graph keeps
// both kinds in its lists and capture queues.
#pragma once

#include <cstdint>
#include <vector>

#include "core/class_registry.h"
#include "core/engine_strings.h"
#include "core/intrusive_list.h"
#include "core/maths.h"

class _stream;
class _room_graph_node;

class _probe : public _class {
public:
  _vec4 position = {0.0f, 0.0f, 0.0f, 1.0f};
  uint8_t queued = 0;  // 1 while in the capture queue

  _probe(int32_t type, const char* name) : _class(type, name) {}

  _vec3 Position() const { return {position.x, position.y, position.z}; }
  // Editor overlays: the position (with w) and the id.
  void CollectEditPoint(_array<_vec4>& points, _array<uint32_t>& ids) const;
};

class _lightprobe : public _probe {
public:
  _vec4 colors[6] = {};  // +X, -X, +Y, -Y, +Z, -Z
  _link list_link;   // in the room graph's light-probe list
  _link queue_link;  // in its capture queue
  // Its place in the lookup index of the latest tetrahedra (see _lightprobe_index).
  uint32_t index_slot = UINT32_MAX;

  explicit _lightprobe(const char* name) : _probe(CT_LIGHTPROBE, name) {}
  void WriteScript(_stream* out) override;
};

class _envprobe : public _probe {
public:
  unsigned int cube_texture = 0;  // GL name; 0 until captured or loaded
  _vec3 specular_dir = {0.0f, 0.0f, 0.0f};
  _vec4 specular_color = {0.0f, 0.0f, 0.0f, 0.0f};
  uint8_t has_specular = 0;  // set by SetEnvprobeSpecular
  uint8_t analysed = 0;
  _link list_link;   // in the room graph's env-probe list
  // The rooms AssignEnvprobes gave it: a deletion clears those, not every room.
  _array<_room_graph_node*> holders;
  _link queue_link;  // in its capture queue

  explicit _envprobe(const char* name) : _probe(CT_ENVPROBE, name) {}
  // Deletes the cube texture.
  ~_envprobe() override;
  void WriteScript(_stream* out) override;

  // The six faces as "data://envmaps/<name>_<face>.hdr", then the analysis. False when the
  // probe has no cube map or its name would leave the data root.
  bool SaveEnvmaps();
  // The six saved faces into a new cube map (nothing while u[15] is set); the old cube stays
  // when they cannot make one. Analyses the cube unless a specular light was given.
  bool LoadEnvmaps();
  // Dominant colour and direction of the cube map (nothing without one).
  void AnalyzeEnvironment();
};

using _lightprobe_list = _intrusive_list<_lightprobe, &_lightprobe::list_link>;
using _lightprobe_queue = _intrusive_list<_lightprobe, &_lightprobe::queue_link>;
using _envprobe_list = _intrusive_list<_envprobe, &_envprobe::list_link>;
using _envprobe_queue = _intrusive_list<_envprobe, &_envprobe::queue_link>;

// All four probes are null once one of them was deleted; the next build drops it.
struct _lightprobe_tetrahedron {
  _lightprobe* probes[4];
};

// What the ambient-cube lookup searches instead of every tetrahedron: a grid whose cells list,
// in array order, the tetrahedra whose boxes (widened as TetrahedronWeights widens them) meet
// the cell; the tetrahedra of each probe, so deleting or moving one touches only its own; and
// the tetrahedra whose probes moved since the build, which are searched wherever the point is
// until the next build. Built with the tetrahedra; positions change only through
// SetLightprobePosition.
struct _lightprobe_index {
  bool built = false;
  bool all_moved = false;   // too many moved: every lookup searches every tetrahedron
  uint32_t tetrahedra = 0;  // the count it was built for
  double origin[3] = {0.0, 0.0, 0.0};
  double inverse_cell = 0.0;
  int64_t cells[3] = {0, 0, 0};
  std::vector<uint32_t> cell_start;  // cells + 1 offsets into cell_entries
  std::vector<uint32_t> cell_entries;
  std::vector<_lightprobe*> slot_probes;  // by index_slot; null once deleted
  std::vector<uint32_t> probe_start;      // slots + 1 offsets into probe_entries
  std::vector<uint32_t> probe_entries;
  std::vector<uint8_t> moved_flags;  // by tetrahedron
  std::vector<uint32_t> moved;

  // Empty; release gives the storage back too.
  void Clear(bool release);
};

// For tests that count the work: tetrahedra and rooms looked at for a probe being deleted.
extern uint64_t probe_reference_scans;
// Tetrahedra the ambient-cube lookups have tested a point against.
extern uint64_t lightprobe_tetrahedra_tested;
// Rooms the environment probes' flood has entered, and rooms tested for holding a probe.
extern uint64_t envprobe_flood_entries;
extern uint64_t envprobe_room_tests;

// The ambient cube of a point outside every probe tetrahedron.
extern const _vec4 kDefaultAmbientCube[6];

// Barycentric weights of point x in the tetrahedron p0..p3 from the determinants
// D0 = det(p0, p1, p2, p3), D1 = det(x, p1, p2, p3), ... (rows (p, 1)). Inside when D0 is not
// zero and D0..D4 are all <= 0 or all > 0; values within rounding of zero count as zero, so
// points on a face or corner behave as on it exactly. A point outside the box of the four
// corners widened by a millionth of its largest side is outside: only rounding could put it
// inside a nearly flat tetrahedron, and the lookup index relies on the box.
bool TetrahedronWeights(const _vec3 p[4], const _vec3& x, float weights[4]);
// That widened box.
void TetrahedronBox(const _vec3 p[4], double lo[3], double hi[3]);

// The text "%.4f %.4f %.4f" of a point: candidate probe points equal to four decimals count once.
void ProbeKeyText(_string& out, const _vec3& p);

