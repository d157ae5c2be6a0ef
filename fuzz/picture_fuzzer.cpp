// libFuzzer target: one picture, every option and both plane ownerships.
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = zelk::fuzz::CheckStream({data, size}, 1);
  if (!failure.empty()) {
    std::fprintf(stderr, "picture check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
