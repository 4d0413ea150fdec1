// What probes give the renderer: the lighting of a root for the mesh pass (its room's
// environment probe, an actor's ambient cube) and the light-probe debug view.
#include "engine/render_probes.h"

#include <GL/glew.h>

#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/matrix_stacks.h"
#include "engine/render.h"
#include "gameplay/actor.h"
#include "scene/camera.h"
#include "scene/mesh_utilities.h"
#include "scene/render_list.h"
#include "world/influence.h"
#include "world/room_graph.h"

namespace {

// Line vertices of the light-probe view, refilled for each of its two line sets.
_array<_vec3> probe_lines;

// A room gives its own probe, an actor the probe of its first linked room, and any other root
// null.
const _envprobe* RootEnvprobe(const _root_node2* root) {
  if (root->type == CT_ROOM) return static_cast<const _room_graph_node*>(root)->envprobe;
  if (root->type == CT_ACTOR) {
    // The probe of the first room the actor touches, read now: a deleted probe is gone from
    // its rooms at once.
    const _influence* influence = static_cast<const _actor3*>(root)->influence;
    if (influence && influence->room_links.count && influence->room_links[0]->room)
      return influence->room_links[0]->room->envprobe;
  }
  return nullptr;
}

void ProbeRootLighting(const _root_node2* root, _root_lighting& out) {
  // Starts from the defaults, so fields a root does not supply keep them. Rooms keep the default
  // ambient cube.
  DefaultRootLighting(out);
  if (!root) return;
  if (root->type == CT_ACTOR)
    for (int face = 0; face < 6; ++face) out.ambient_cube[face] = static_cast<const _actor3*>(root)->ambient_cube[face];
  if (const _envprobe* probe = RootEnvprobe(root)) {
    // A probe not captured yet has no cube of its own: the renderer binds the default one.
    out.env_cube = probe->cube_texture;
    out.specular_color = {probe->specular_color.x, probe->specular_color.y, probe->specular_color.z};
    out.specular_dir = probe->specular_dir;
  }
}

void AppendLine(const _vec3& a, const _vec3& b) {
  probe_lines.Append(a);
  probe_lines.Append(b);
}

}  // namespace

// Sets only the lighting hook; the other hooks keep their values.
void InstallProbeRenderHooks() { render_hooks.root_lighting = ProbeRootLighting; }

void DrawLightprobeView(const _camera& camera) {
  // Lines and spheres are drawn independently: a missing simple program skips only the lines.
  glEnable(GL_DEPTH_TEST);
  if (const _glsl_program* simple = GetGlslProgram(PROGRAM_SIMPLE)) {
    glUseProgram(simple->program);
    glUniformMatrix4fv(simple->mvp, 1, GL_FALSE, camera.view_projection.m);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Depth writes are off while the blended lines draw and turned back on at the end of this
    // block.
    glDepthMask(GL_FALSE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(ATTRIBUTE_POSITION);

    probe_lines.Clear();
    for (const _lightprobe_tetrahedron& t : room_graph.tetrahedra) {
      // A deleted probe empties its tetrahedra until the next build.
      if (!t.probes[0]) continue;
      // Six edges per tetrahedron, twelve vertices.
      for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) AppendLine(t.probes[i]->Position(), t.probes[j]->Position());
    }
    // Tetrahedron edges draw at alpha 0.01; actor links below draw at 0.5.
    glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 0.5f, 0.01f);
    if (probe_lines.count) {
      glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_vec3), probe_lines.data);
      glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(probe_lines.count));
    }

    probe_lines.Clear();
    for (const _actor3* actor : main_render_list.actors) {
      if (!actor) continue;
      _vec4 cube[6];
      const _vec3 position = actor->Position();
      // When GetAmbientCube returns a tetrahedron for the actor's position, a line joins each of
      // its probes to the actor. Otherwise nothing is added.
      if (const _lightprobe_tetrahedron* t = room_graph.GetAmbientCube(nullptr, cube, position))
        for (const _lightprobe* probe : t->probes) AppendLine(probe->Position(), position);
    }
    glVertexAttrib4f(ATTRIBUTE_COLOR, 1.0f, 1.0f, 0.5f, 0.5f);
    if (probe_lines.count) {
      glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_vec3), probe_lines.data);
      glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(probe_lines.count));
    }
    glDisableVertexAttribArray(ATTRIBUTE_POSITION);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
  }

  const _glsl_program* sphere = GetGlslProgram(PROGRAM_RADIOSITY_LIGHTPROBE_TEST);
  // Spheres are skipped when their program is missing or the unit sphere has no indices.
  if (!sphere || unit_sphere.indices.count == 0) return;
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glUseProgram(sphere->program);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The element buffer is unbound too, so indices are read from the sphere's client-memory array.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(ATTRIBUTE_POSITION);
  glEnableVertexAttribArray(ATTRIBUTE_NORMAL);
  glVertexAttribPointer(ATTRIBUTE_POSITION, 3, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                        &unit_sphere.vertices.data[0].position);
  glVertexAttribPointer(ATTRIBUTE_NORMAL, 3, GL_FLOAT, GL_FALSE, sizeof(_mesh_vertex),
                        &unit_sphere.vertices.data[0].normal);
  for (const _lightprobe* probe = room_graph.lightprobes.First(); probe; probe = room_graph.lightprobes.Next(probe)) {
    // Column-major matrix with the translation in m[12..14]; the unit sphere is centred on the
    // probe.
    _mat4 translation = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, mvp;
    translation.m[12] = probe->position.x;
    translation.m[13] = probe->position.y;
    translation.m[14] = probe->position.z;
    MultiplyMatrix4(camera.view_projection, translation, mvp);
    glUniformMatrix4fv(sphere->mvp, 1, GL_FALSE, mvp.m);
    // The six probe colours are uploaded only when the program has the uniform (location not
    // negative).
    if (sphere->lightprobe_colors >= 0) glUniform4fv(sphere->lightprobe_colors, 6, &probe->colors[0].x);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(unit_sphere.indices.count), GL_UNSIGNED_SHORT,
                   unit_sphere.indices.data);
  }
  glDisableVertexAttribArray(ATTRIBUTE_NORMAL);
  glDisableVertexAttribArray(ATTRIBUTE_POSITION);
}
