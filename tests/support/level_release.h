// Releases the loaded level with the materials and skies it made: materials and skies outlive a
// level, so tests and benchmarks let them go with it (later loads make them afresh, and sanitizer
// builds see every allocation of a load returned).
#pragma once

namespace tamber_test {

void ReleaseLevelAndItsMaterials();

}  // namespace tamber_test
