// Light probes spread evenly over a flat box: Halton points (bases 2, 3 and 5) of x 0..40,
// y -20..20, z 0..3, every face colour 0.5, as in tools/cases/probes_crowd.lua.
#pragma once

namespace tamber_test {

void HaltonProbes(int count);

}  // namespace tamber_test
