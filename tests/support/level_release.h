// Releases the loaded level with every material it draws with and every sky: the release of a
// level keeps what something still uses, and tests and benchmarks let all of it go (later loads
// make them afresh, and sanitizer builds see every allocation of a load returned).
#pragma once

namespace tamber_test {

void ReleaseLevelAndItsMaterials();

}  // namespace tamber_test
