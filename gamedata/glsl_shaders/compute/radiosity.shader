// Lightmap bake, the sum of a batch (program 522): one invocation per lumex cell of the
// hemicube_num x hemicube_num atlas (image unit 0, RGBA32F), each cell hemicube_size pixels
// square as program 512 filled it. Writes 16 floats per cell into the result buffer (binding 1):
// the three directional thirds (each scaled by 3 to a whole hemisphere's worth) and the
// undirected sum, each RGB with 1 in the fourth float. Pixels with alpha 3 (nothing drawn)
// belong to no third. Invocations past the last cell (the extra work group) write nothing.
layout(local_size_x = WORK_GROUP_SIZE) in;

layout(rgba32f, binding = 0) readonly uniform image2D atlas;

layout(std430, binding = 1) buffer lumex_results
{
  vec4 results[];
};

void main()
{
  uint cell = gl_GlobalInvocationID.x;
  if (cell >= uint(hemicube_num * hemicube_num)) return;
  ivec2 corner = ivec2(int(cell % uint(hemicube_num)), int(cell / uint(hemicube_num))) * hemicube_size;
  vec3 thirds[3];
  thirds[0] = vec3(0.0);
  thirds[1] = vec3(0.0);
  thirds[2] = vec3(0.0);
  vec3 total = vec3(0.0);
  for (int y = 0; y < hemicube_size; ++y) {
    for (int x = 0; x < hemicube_size; ++x) {
      vec4 p = imageLoad(atlas, corner + ivec2(x, y));
      total += p.rgb;
      int a = int(p.a + 0.5);
      if (a >= 0 && a < 3) thirds[a] += p.rgb;
    }
  }
  float w = 1.33333 / float(hemicube_size * hemicube_size);
  uint base = cell * 4u;
  results[base + 0u] = vec4(thirds[0] * (3.0 * w), 1.0);
  results[base + 1u] = vec4(thirds[1] * (3.0 * w), 1.0);
  results[base + 2u] = vec4(thirds[2] * (3.0 * w), 1.0);
  results[base + 3u] = vec4(total * w, 1.0);
}
