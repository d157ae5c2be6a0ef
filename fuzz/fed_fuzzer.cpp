// libFuzzer target: the incremental stream reader against the whole buffer.
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = zelk::fuzz::CheckFedStreamReader({data, size});
  if (!failure.empty()) {
    std::fprintf(stderr, "fed stream reader check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
