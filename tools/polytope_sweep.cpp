// Compares BuildPolytope with the search over every triple of planes on many random plane sets.
// usage: polytope_sweep [count=2000] [max planes=96] [first seed=1]
// Prints each set whose corners or faces differ and exits 1 when any did.
#include <cstdio>
#include <cstdlib>

#include "support/plane_sets.h"
#include "support/reference_polytope.h"

int main(int argc, char** argv) {
  const uint32_t count = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 2000;
  const uint32_t max_planes = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 96;
  const uint32_t first = argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 10)) : 1;
  if (max_planes < 4) {
    std::fprintf(stderr, "at least 4 planes\n");
    return 2;
  }
  uint32_t differing = 0;
  for (uint32_t seed = first; seed < first + count; ++seed) {
    const tamber_test::_named_plane_set set = tamber_test::RandomPlaneSet(seed, max_planes);
    const std::string difference = tamber_test::DifferenceFromReference(tamber_test::ToPlaneSet(set.planes));
    if (!difference.empty()) {
      ++differing;
      std::printf("%s: %s\n", set.name.c_str(), difference.c_str());
    }
  }
  std::printf("%u sets, %u differing\n", count, differing);
  return differing ? 1 : 0;
}
