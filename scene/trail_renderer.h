// The per-frame batcher of spell effects, projectile trails and ambient particles: producers
// append line segments (layers 0 and 1) and billboards (layers 2 and 3) during Simulate, and
// every view draws them after its transparent pass. The geometry is expanded in the vertex
// shaders from small uniform arrays, so nothing but those arrays is uploaded per frame.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/maths.h"

struct _camera;

constexpr int kTrailLayerCount = 4;
constexpr int kTrailLineLayers = 2;              // layers 0 and 1 draw lines, 2 and 3 billboards
constexpr uint32_t kTrailBucketCapacity = 200;   // vertex room of one bucket
constexpr uint32_t kTrailMaxBucketLimit = 50;    // the shaders' uniform arrays hold 50 entries
constexpr uint32_t kTrailTableQuads = 50;
// Buckets one layer may fill in a frame; what comes after is dropped (logged once).
constexpr uint32_t kTrailMaxBuckets = 1024;

// One draw call's worth of vertices: xyz + width (lines) or size (billboards), and four
// parameters (the colour) that the shaders read unchanged.
struct _trail_bucket {
  _vec4 positions[kTrailBucketCapacity];
  _vec4 attributes[kTrailBucketCapacity];
  uint32_t count;
};

class _trail_renderer {
public:
  _trail_renderer();
  ~_trail_renderer();
  _trail_renderer(const _trail_renderer&) = delete;
  _trail_renderer& operator=(const _trail_renderer&) = delete;

  // Stores the bucket limit (even, 2 to 50; anything else is logged and brought into that
  // range), builds the corner tables and the index pattern and loads the four layer images.
  // Needs the GL context.
  void Init(uint32_t limit);
  // Every bucket empties; every layer keeps one bucket.
  void Clear();
  // A segment from a to b on a line layer (0 or 1). Another layer is logged once and nothing
  // is added.
  void AddSegment(int layer, const _vec4& position_a, const _vec4& attribute_a, const _vec4& position_b,
                  const _vec4& attribute_b);
  // A billboard on a billboard layer (2 or 3). Another layer is logged once and nothing is
  // added.
  void AddBillboard(int layer, const _vec4& position, const _vec4& attribute);
  // Draws every non-empty bucket: lines with program 300, then billboards with program 301.
  void Draw(const _camera& camera);
  // Zeroes the four counters below.
  void ResetCounters();

  unsigned int layer_textures[kTrailLayerCount] = {};
  _array<_trail_bucket> buckets[kTrailLayerCount];
  float line_corners[kTrailTableQuads * 4][4] = {};
  float line_texcoords[4][4] = {};  // 2 floats used per corner, 16-byte steps
  uint16_t indices[kTrailTableQuads * 6] = {};
  float billboard_corners[kTrailTableQuads * 4][4] = {};
  uint32_t bucket_limit;

  // What Draw issued since the last ResetCounters.
  uint32_t lines_drawn = 0;
  uint32_t billboards_drawn = 0;
  uint32_t draw_calls = 0;
  uint32_t triangles = 0;

private:
  void BuildTables();
  // The layer's last bucket when it has room for the vertices, else null (the layer reached
  // kTrailMaxBuckets this frame, or an allocation failed).
  _trail_bucket* OpenBucket(int layer, uint32_t vertices);
  // Opens a new bucket once the last one reaches the limit, unless the layer is at the cap.
  void AfterAdd(int layer);
};

extern _trail_renderer trail_renderer;
