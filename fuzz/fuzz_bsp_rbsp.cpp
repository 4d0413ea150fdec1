// Input: the bytes of an RBSP level file, read from memory.
#include "bsp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBSPFile<_rbsp_reader>(data, size);
  return 0;
}
