/*
 * Collects line segments and billboards per layer into buckets of at most bucket_limit vertices,
 * and draws each non-empty bucket with one indexed draw call. The Add methods write into a layer's
 * last bucket through OpenBucket, and AfterAdd opens the next bucket once the limit is reached, up
 * to kTrailMaxBuckets per layer. Clear empties the buckets but keeps their memory. BuildTables
 * fills fixed corner tables whose entries name instance numbers, plus a shared index pattern, so
 * Draw sends only each bucket's positions and attributes as uniform arrays. Init must run with a
 * GL context before Draw, because it loads the layer textures.
 */
#include "scene/trail_renderer.h"

#include <GL/glew.h>

#include <cstdlib>

#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/stream.h"
#include "scene/camera.h"
#include "scene/image.h"

// The constructor makes no GL calls, so this global can be built at static initialisation; the
// textures wait for Init.
_trail_renderer trail_renderer;

namespace {

// Indexed by layer: the first two images texture the line layers and the last two the billboard
// layers.
const char* const kLayerImages[kTrailLayerCount] = {
    "data://textures/line.png",
    "data://textures/trail1_5.jpg",
    "data://textures/whiteflare.jpg",
    "data://textures/smoke.png",
};

bool IsLineLayer(int layer) { return layer >= 0 && layer < kTrailLineLayers; }
bool IsBillboardLayer(int layer) { return layer >= kTrailLineLayers && layer < kTrailLayerCount; }

// Appends an empty bucket, reusing the storage of buckets emptied by Clear. Grows by 10
// buckets. False when memory runs out (the array is left as it was).
bool AppendBucket(_array<_trail_bucket>& array) {
  // Buckets past count keep their memory after Clear, so realloc runs only when every allocated
  // bucket is in use.
  if (array.count >= array.capacity) {
    const uint32_t capacity = array.capacity + 10;
    void* grown = std::realloc(static_cast<void*>(array.data), sizeof(_trail_bucket) * capacity);
    if (!grown) return false;
    array.data = static_cast<_trail_bucket*>(grown);
    array.capacity = capacity;
  }
  array.data[array.count++].count = 0;
  return true;
}

void SetCommonUniforms(const _glsl_program& program, const _camera& camera) {
  glUniformMatrix4fv(program.mvp, 1, GL_FALSE, camera.view_projection.m);
  glUniform1f(program.aspect_ratio, camera.aspect);
  glUniform2f(program.hdr_params, global_parameters.f[28], global_parameters.f[29]);
}

}  // namespace

// bucket_limit starts at the maximum. A failed AppendBucket here is repaired later, because Clear
// and OpenBucket both append to an empty layer.
_trail_renderer::_trail_renderer() : bucket_limit(kTrailMaxBucketLimit) {
  for (_array<_trail_bucket>& layer : buckets) AppendBucket(layer);
  BuildTables();
}

_trail_renderer::~_trail_renderer() {
  // Runs at exit, after the GL context is gone: the textures go with the context.
  for (_array<_trail_bucket>& layer : buckets) layer.Free();
}

void _trail_renderer::BuildTables() {
  for (uint32_t q = 0; q < kTrailTableQuads; ++q) {
    // Corners 0 and 1 sit at this end, 2 and 3 at the other; seen from the other end the
    // side flips, so corners 0 and 2 lie on one edge of the strip and 1 and 3 on the other.
    const float i = static_cast<float>(2 * q), j = i + 1.0f;
    // Trace for q = 3: i = 6 and j = 7, so the corners are (1,6,7), (-1,6,7), (-1,7,6) and
    // (1,7,6). Segment 3 reads instance entries 6 and 7, which is where AddSegment puts the fourth
    // pair of a bucket.
    const float lines[4][4] = {{1, i, j, 0}, {-1, i, j, 0}, {-1, j, i, 0}, {1, j, i, 0}};
    const float qf = static_cast<float>(q);
    // A billboard quad carries its instance number in x and its ±1 corner offsets in y and z, so
    // quad q draws the bucket's q-th vertex.
    const float boards[4][4] = {{qf, -1, -1, 0}, {qf, -1, 1, 0}, {qf, 1, -1, 0}, {qf, 1, 1, 0}};
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < 4; ++k) {
        line_corners[q * 4 + c][k] = lines[c][k];
        billboard_corners[q * 4 + c][k] = boards[c][k];
      }
    }
    // Quad q uses vertices 4q to 4q+3 as two triangles. For q = 49 the largest index is 199, the
    // last of the 200 table rows.
    const uint16_t base = static_cast<uint16_t>(4 * q);
    const uint16_t quad[6] = {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2),
                              static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2),
                              static_cast<uint16_t>(base + 3)};
    for (int k = 0; k < 6; ++k) indices[q * 6 + k] = quad[k];
  }
  static const float kTexcoords[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}};
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 4; ++k) line_texcoords[c][k] = kTexcoords[c][k];
}

void _trail_renderer::Init(uint32_t limit) {
  // An odd limit would let a segment straddle two buckets; more than 50 would overrun the
  // shaders' uniform arrays and the index pattern.
  uint32_t usable = limit & ~1u;
  // Trace: 51 becomes 50, 7 becomes 6, 0 and 1 become 2, and 100 becomes 50; each of these differs
  // from the request, so it is logged.
  if (usable < 2) usable = 2;
  if (usable > kTrailMaxBucketLimit) usable = kTrailMaxBucketLimit;
  if (usable != limit)
    engine_log("!!!error: trail renderer: bucket limit %u must be even and between 2 and %u, using %u.\n", limit,
               kTrailMaxBucketLimit, usable);
  bucket_limit = usable;
  // Buckets filled under an older, larger limit would otherwise overrun the arrays.
  Clear();
  BuildTables();

  for (int layer = 0; layer < kTrailLayerCount; ++layer) {
    const _load_scope load(kLayerImages[layer]);
    _stream stream(kLayerImages[layer], IO_READ);
    _image image(&stream, true);
    // Init may run again; the layer's previous texture is deleted before the new upload.
    if (layer_textures[layer]) glDeleteTextures(1, &layer_textures[layer]);
    layer_textures[layer] = 0;
    UploadTexture2D(layer_textures[layer], &image, UPLOAD_CLAMP);
  }
}

void _trail_renderer::Clear() {
  for (_array<_trail_bucket>& layer : buckets) {
    if (layer.count == 0) {
      AppendBucket(layer);
      continue;
    }
    // Every used bucket is zeroed so it can be reused empty; count = 1 keeps the first bucket open
    // and leaves the rest as spare storage for AppendBucket.
    for (uint32_t i = 0; i < layer.count; ++i) layer.data[i].count = 0;
    layer.count = 1;
  }
}

_trail_bucket* _trail_renderer::OpenBucket(int layer, uint32_t vertices) {
  _array<_trail_bucket>& array = buckets[layer];
  if (array.count == 0 && !AppendBucket(array)) return nullptr;
  _trail_bucket& last = array.data[array.count - 1];
  // Only the cap or a failed allocation leaves a full bucket last.
  if (last.count + vertices > bucket_limit) {
    if (array.count >= kTrailMaxBuckets && ReportOnce(this, "bucket cap"))
      engine_log("!!!error: trail renderer: layer %d is full (%u buckets in one frame), further vertices are "
                 "dropped.\n",
                 layer, kTrailMaxBuckets);
    return nullptr;
  }
  return &last;
}

void _trail_renderer::AfterAdd(int layer) {
  _array<_trail_bucket>& array = buckets[layer];
  // Segments of 2 and billboards of 1 fill a bucket to exactly the even bucket_limit, so a new
  // bucket opens only here, right after the add that fills the old one.
  if (array.data[array.count - 1].count >= bucket_limit && array.count < kTrailMaxBuckets && !AppendBucket(array) &&
      ReportOnce(this, "bucket memory"))
    engine_log("!!!error: trail renderer: out of memory for buckets, further vertices are dropped.\n");
}

void _trail_renderer::AddSegment(int layer, const _vec4& position_a, const _vec4& attribute_a,
                                 const _vec4& position_b, const _vec4& attribute_b) {
  if (!IsLineLayer(layer)) {
    if (ReportOnce(this, "segment layer"))
      engine_log("!!!error: trail renderer: segments go to layers 0 and 1, not %d; nothing added.\n", layer);
    return;
  }
  _trail_bucket* bucket = OpenBucket(layer, 2);
  if (!bucket) return;
  // The two ends go to consecutive entries, the pair (2q, 2q+1) that line quad q reads. Line
  // layers only take pairs, so count stays even.
  bucket->positions[bucket->count] = position_a;
  bucket->attributes[bucket->count] = attribute_a;
  bucket->positions[bucket->count + 1] = position_b;
  bucket->attributes[bucket->count + 1] = attribute_b;
  bucket->count += 2;
  AfterAdd(layer);
}

void _trail_renderer::AddBillboard(int layer, const _vec4& position, const _vec4& attribute) {
  if (!IsBillboardLayer(layer)) {
    if (ReportOnce(this, "billboard layer"))
      engine_log("!!!error: trail renderer: billboards go to layers 2 and 3, not %d; nothing added.\n", layer);
    return;
  }
  _trail_bucket* bucket = OpenBucket(layer, 1);
  if (!bucket) return;
  bucket->positions[bucket->count] = position;
  bucket->attributes[bucket->count] = attribute;
  bucket->count += 1;
  AfterAdd(layer);
}

void _trail_renderer::ResetCounters() {
  lines_drawn = 0;
  billboards_drawn = 0;
  draw_calls = 0;
  triangles = 0;
}

void _trail_renderer::Draw(const _camera& camera) {
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Depth writes and culling are off, so overlapping translucent quads all blend whichever way
  // they face.
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
  // The tables and the index pattern are read from client memory.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glActiveTexture(GL_TEXTURE0);

  const _glsl_program* lines = GetGlslProgram(PROGRAM_VOLUMETRIC_LINE);
  if (lines) {
    glUseProgram(lines->program);
    SetCommonUniforms(*lines, camera);
    glUniform1i(lines->color_map, 0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 16, line_corners);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, line_texcoords);
    for (int layer = 0; layer < kTrailLineLayers; ++layer) {
      glBindTexture(GL_TEXTURE_2D, layer_textures[layer]);
      for (const _trail_bucket& bucket : buckets[layer]) {
        const uint32_t n = bucket.count;
        if (n == 0) continue;
        // Each bucket's n entries go up as uniform arrays; n never exceeds bucket_limit, at most
        // 50.
        glUniform4fv(lines->instance_positions, static_cast<GLsizei>(n), &bucket.positions[0].x);
        glUniform4fv(lines->instance_parameters, static_cast<GLsizei>(n), &bucket.attributes[0].x);
        // Trace: a line bucket of 50 vertices holds 25 segments, so 150 indices draw 25 quads,
        // counted as 50 triangles.
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * n), GL_UNSIGNED_SHORT, indices);
        triangles += n;
        draw_calls += 1;
        lines_drawn += n / 2;
      }
    }
  } else if (ReportOnce(this, "line program")) {
    engine_log("!!!error: trail renderer: GLSL program %d is not available, lines are not drawn.\n",
               PROGRAM_VOLUMETRIC_LINE);
  }

  // The billboard pass reads only attribute 0.
  glDisableVertexAttribArray(1);
  const _glsl_program* boards = GetGlslProgram(PROGRAM_BILLBOARD);
  if (boards) {
    glUseProgram(boards->program);
    // Billboards blend additively, replacing the separate function set for the lines.
    glBlendFunc(GL_ONE, GL_ONE);
    SetCommonUniforms(*boards, camera);
    glUniformMatrix4fv(boards->mv, 1, GL_FALSE, camera.view.m);
    glUniform1i(boards->color_map, 0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 16, billboard_corners);
    for (int layer = kTrailLineLayers; layer < kTrailLayerCount; ++layer) {
      glBindTexture(GL_TEXTURE_2D, layer_textures[layer]);
      for (const _trail_bucket& bucket : buckets[layer]) {
        const uint32_t n = bucket.count;
        if (n == 0) continue;
        glUniform4fv(boards->instance_positions, static_cast<GLsizei>(n), &bucket.positions[0].x);
        glUniform4fv(boards->instance_parameters, static_cast<GLsizei>(n), &bucket.attributes[0].x);
        // A full billboard bucket of 50 takes 300 indices, the whole pattern, and adds 100
        // triangles.
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(6 * n), GL_UNSIGNED_SHORT, indices);
        triangles += 2 * n;
        draw_calls += 1;
        billboards_drawn += n;
      }
    }
  } else if (ReportOnce(this, "billboard program")) {
    engine_log("!!!error: trail renderer: GLSL program %d is not available, billboards are not drawn.\n",
               PROGRAM_BILLBOARD);
  }

  glDisableVertexAttribArray(0);
  glDisable(GL_BLEND);
  glUseProgram(0);
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}
