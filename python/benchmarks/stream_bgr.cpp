// The C++ side of the Python benchmark: a stream file read with the
// library's stream reader into BGR images, pass after pass. Prints the
// seconds of each pass, one per line, so that the Python script can set
// them beside its own passes over the same file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "zelk/stream.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s STREAM PASSES\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)), {});
  if (!file && !file.eof()) return 1;
  zelk::StreamOptions options;
  options.decode.output = zelk::OutputFormat::kBgr24;
  unsigned checksum = 0;
  for (int pass = 0, passes = std::atoi(argv[2]); pass < passes; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    zelk::StreamReader reader(stream, options);
    size_t pictures = 0;
    for (zelk::StreamPicture p; reader.Next(p) == zelk::ReadStatus::kPicture; ++pictures) {
      checksum += reader.output()[0];  // the image is there, as a caller would take it
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%zu %.6f\n", pictures, seconds.count());
  }
  return checksum == 0xFFFFFFFF;  // keeps the reads
}
