// The frame renderer: the mesh pass with its uniform contract, mirror views, ambient
// occlusion, the glow and depth-of-field composite, debug views and screen overlays. Render,
// RenderStereo and the editor views share these passes.
#pragma once

#include <cstdint>

#include "core/maths.h"

class _class;
class _mesh;
class _gmaterial2;
class _root_node2;
struct _camera;
struct _glsl_program;
struct _render_list;
template <class T>
struct _array;

// Counters of the last frame, zeroed at the start of Render and RenderStereo.
struct _frame_statistics {
  uint32_t bb_lines;
  uint32_t bb_points;
  uint32_t triangles;
  uint32_t draw_calls;
};
extern _frame_statistics frame_statistics;

// 1/width, 1/height of the target being drawn (the mesh pass sends it as inv_resolution).
extern float inverse_resolution[2];

// What the mesh pass reads from a root besides its meshes: the nearest environment probe's
// cube map and dominant light, and the ambient cube (+X, -X, +Y, -Y, +Z, -Z).
struct _root_lighting {
  unsigned int env_cube;
  _vec3 specular_color;
  _vec3 specular_dir;
  _vec4 ambient_cube[6];
};

// Probe-less lighting: the default cube map, the (20, 20, 20) light from above and the ambient
// cube a point outside every probe tetrahedron gets.
void DefaultRootLighting(_root_lighting& out);

// Services of modules that build on the renderer; each may stay null, the renderer then uses
// the defaults named here.
struct _render_hooks {
  // The root's probe lighting (default: DefaultRootLighting).
  void (*root_lighting)(const _root_node2* root, _root_lighting& out) = nullptr;
  // Skin matrix of the node in the root's skeleton slot of a bone; null: the bone keeps the
  // bind pose (identity).
  const _mat4* (*bone_skin)(const _root_node2* root, uint32_t bone) = nullptr;
  // The actor the host steers, or null (default: none).
  _class* (*user_controlled_actor)() = nullptr;
  // Distance along the camera's forward axis to the steered actor's aim point (default 1).
  float (*focus_distance)(const _camera& camera) = nullptr;
};
extern _render_hooks render_hooks;

// Meshes carry at most this many bones: the skinning programs hold 255 matrices.
constexpr uint32_t kMaxBones = 255;

// The mesh pass over a list of meshes with the camera's matrices.
void DrawMeshList(const _array<_mesh*>& meshes, const _camera& camera);
// Layers 0-3 on units 0-3, the material parameters and the face culling of the material.
void BindMaterial(const _glsl_program& program, const _gmaterial2& material);
// Buffers, transforms, bones, attributes and the draw of one mesh with a bound program.
void DrawMesh(const _mesh& mesh, const _glsl_program& program, const _camera& camera);
// The sky pass of a view: the slot's sky (DrawSky) counted into frame_statistics.
void DrawSkyPass(int32_t id, const _camera& camera);
// The level faces of one pass of the list, counted in frame_statistics.
void RenderBSPPass(const _render_list& list, const _camera& camera, bool translucent, bool with_mirror_faces);

// Every visible mirror of the main list into its mirror target (the first four only).
void RenderMirrorViews();
// The start of every frame, plain or stereo: counters reset, depth test on, the clear colour
// of f[0..2], and the mirror views drawn.
void BeginFrame();
// Ambient occlusion over main_target (when u[18] is set and its targets exist).
void RenderSsao();

// The full-screen quad as attribute 0 (two floats per corner), drawn as a triangle strip.
void DrawFullScreenQuad();

// Debug views of Render that exist in this build, in their order.
void DrawDebugViews(const _camera& camera);
// Grid lines every spacing units around (x, y) at height f[34].
void DrawEditGrid(const _camera& camera, float spacing, float x, float y);
// A circle about component axis as a line strip, with the caller's program and matrices.
void DrawAxisCircle(int32_t axis, float radius, float first_angle, float last_angle, float z_offset, float step);

// The actors' overlays and debug views: labels of items near the camera, the red frame of the
// steered actor's lost health (the caller's overlay projection is restored), the axis circles
// (u[12]) and skeleton lines (u[10]) of the visible actors.
void DrawActorLabels(const _camera& camera);
// The steered actor's inventory (lower left) and spells (lower right); the first entries of
// the followed actor's lists are marked as in hand.
void DrawInventoryLists();
void DrawDamageFrame(const _mat4& overlay);
void DrawActorAxisCircles(const _camera& camera);
void DrawActorSkeletons(const _camera& camera);

// The engine information text of u[11] into a buffer of size bytes (always terminated);
// returns the length it would have had.
int32_t FormatInformationText(char* buffer, uint32_t size);
// Name and version of the compiler that built the library.
const char* CompilerName();
