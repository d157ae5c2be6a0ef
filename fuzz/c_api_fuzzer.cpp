// libFuzzer target: every entry point of the C interface.
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = zelk::fuzz::CheckCInterface({data, size});
  if (!failure.empty()) {
    std::fprintf(stderr, "C interface check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
