/*
 * Adds count grey light probes at Halton points so they cover the box evenly without random
 * clustering; starting at i = 1 keeps the first probe off the box's corner.
 */
#include "support/halton_probes.h"

#include "world/room_graph.h"

namespace tamber_test {

void HaltonProbes(int count) {
  // Radical inverse of i in base: i = 3, base 2 has binary digits 11, mirrored to 0.5 + 0.25 =
  // 0.75.
  auto halton = [](int i, int base) {
    double f = 1.0, r = 0.0;
    for (; i > 0; i /= base) {
      f /= base;
      r += f * (i % base);
    }
    return static_cast<float>(r);
  };
  for (int i = 1; i <= count; ++i) {
    _lightprobe* p = room_graph.CreateLightprobe();
    room_graph.SetLightprobePosition(p, 40 * halton(i, 2), -20 + 40 * halton(i, 3), 3 * halton(i, 5));
    for (int face = 0; face < 6; ++face) room_graph.SetLightprobeColor(p, face, 0.5f, 0.5f, 0.5f);
  }
}

}  // namespace tamber_test
