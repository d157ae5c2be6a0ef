// libFuzzer target: encoder round trip on small random pictures and settings.
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = zelk::fuzz::CheckEncoderRoundTrip({data, size});
  if (!failure.empty()) {
    std::fprintf(stderr, "encoder round trip check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
