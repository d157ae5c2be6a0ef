// CheckY4mReader: the Y4M reader on arbitrary bytes, read from memory.
#include <stdio.h>

#include <memory>

#include "fuzz/harness.h"
#include "tools/y4m_reader.h"

namespace zelk::fuzz {

std::string CheckY4mReader(std::span<const uint8_t> input) {
  if (input.empty()) return "";
  // fmemopen takes a mutable buffer even for reading.
  std::vector<uint8_t> bytes(input.begin(), input.end());
  std::unique_ptr<FILE, int (*)(FILE*)> file(fmemopen(bytes.data(), bytes.size(), "rb"), &fclose);
  if (!file) return "";
  tool::Y4mReader reader(file.get());
  if (!reader.ReadHeader()) return reader.error().empty() ? "refused header without a reason" : "";
  const tool::Y4mFormat& f = reader.format();
  if (f.width < 1 || f.height < 1 || f.rate_numerator < 1 || f.rate_denominator < 1) {
    return "accepted header with a bad format";
  }
  const size_t frame = size_t(f.width) * f.height + 2 * size_t(f.chroma_width()) * f.chroma_height();
  for (int n = 0;; ++n) {
    const tool::Y4mReader::Result r = reader.ReadFrame();
    if (r == tool::Y4mReader::Result::kError) return reader.error().empty() ? "error without a reason" : "";
    if (r == tool::Y4mReader::Result::kEnd) return reader.frames_read() == n ? "" : "frame count off";
    // Each frame takes its samples from the input, so there are never more
    // frames than the input has room for.
    if ((n + 1) * frame > input.size()) return "more frame bytes than input bytes";
    // Touch the planes, so that a short buffer shows under AddressSanitizer.
    if (reader.u() != reader.y() + size_t(f.width) * f.height) return "planes out of place";
    // Read the frame's first and last samples, so that a short buffer
    // shows under AddressSanitizer.
    const volatile uint8_t* samples = reader.y();
    static_cast<void>(samples[0] + samples[frame - 1]);
  }
}

}  // namespace zelk::fuzz
