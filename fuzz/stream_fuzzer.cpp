// libFuzzer target: a stream of up to 16 pictures with persistent planes.
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = zelk::fuzz::CheckStream({data, size}, 16);
  if (!failure.empty()) {
    std::fprintf(stderr, "stream check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
