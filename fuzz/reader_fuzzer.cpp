// libFuzzer target: the zelk tool's stream framing, resync and concealment.
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = zelk::fuzz::CheckStreamReader({data, size});
  if (!failure.empty()) {
    std::fprintf(stderr, "stream reader check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
