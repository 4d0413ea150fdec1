// Input: the bytes of an IBSP level file, read from memory.
#include "bsp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBSPFile<_ibsp_reader>(data, size);
  return 0;
}
