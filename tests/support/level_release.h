// Releases the loaded level with every material it draws with and every sky: the release of a
// level keeps what something still uses, and tests and benchmarks let all of it go (later loads
// make them afresh, and sanitizer builds see every allocation of a load returned).
#pragma once

#include <cstdint>
#include <ostream>

namespace tamber_test {

void ReleaseLevelAndItsMaterials();

// What a level change leaves registered, by the kinds a level makes.
struct LevelCounts {
  uint32_t materials = 0, layers = 0, descriptors = 0, skies = 0;
  bool operator==(const LevelCounts& o) const {
    return materials == o.materials && layers == o.layers && descriptors == o.descriptors && skies == o.skies;
  }
};
std::ostream& operator<<(std::ostream& out, const LevelCounts& c);
LevelCounts RegisteredLevelCounts();

}  // namespace tamber_test
