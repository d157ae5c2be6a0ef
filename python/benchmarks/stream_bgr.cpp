// The C++ side of the Python benchmark, loaded into the same process with
// ctypes: one pass of the library's stream reader over a stream in memory,
// decoding every picture to BGR, as a C++ caller would.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zelk/stream.h"

// Returns the seconds the pass took; *pictures gets the pictures read.
extern "C" __attribute__((visibility("default"))) double zelk_reference_pass(
    const uint8_t* stream, size_t bytes, size_t* pictures) {
  zelk::StreamOptions options;
  options.decode.output = zelk::OutputFormat::kBgr;
  const auto start = std::chrono::steady_clock::now();
  zelk::StreamReader reader(std::span<const uint8_t>(stream, bytes), options);
  size_t count = 0;
  for (zelk::StreamPicture p; reader.Next(p) == zelk::ReadStatus::kPicture; ++count) {
    // The image is there, as a caller would take it.
    static_cast<void>(*static_cast<const volatile uint8_t*>(reader.output().data()));
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  *pictures = count;
  return seconds.count();
}
