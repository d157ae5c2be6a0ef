// libFuzzer target: every kernel table gives the same bytes.
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = zelk::fuzz::CheckKernels({data, size});
  if (!failure.empty()) {
    std::fprintf(stderr, "kernels check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
