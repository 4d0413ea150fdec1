// The probes' share of rendering: root lighting for the mesh pass and the light-probe view.
#pragma once

struct _camera;

// Fills render_hooks.root_lighting.
void InstallProbeRenderHooks();
// Debug view of u[9]: tetrahedron edges, the lines from the visible actors to the probes
// around them, and every light probe as a sphere showing its ambient cube.
void DrawLightprobeView(const _camera& camera);
