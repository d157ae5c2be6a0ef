// libFuzzer target: the Y4M reader.
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

// Hands the input to CheckY4mReader and aborts on a non-empty failure text, which libFuzzer
// reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = zelk::fuzz::CheckY4mReader({data, size});
  if (!failure.empty()) {
    std::fprintf(stderr, "Y4M reader check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
