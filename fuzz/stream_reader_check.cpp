// CheckStreamReader: the library's stream framing on arbitrary bytes.
#include <algorithm>
#include <array>

#include "fuzz/harness.h"
#include "zelk/stream.h"

namespace zelk::fuzz {
namespace {

// Runs a StreamReader over the bytes after an options prefix and returns the first broken rule as
// text, or an empty string. Each picture is checked as it comes out and its range kept as a Span.
// Once the reader stops, the skipped ranges from its summary join the list, and together they must
// cover the stream exactly.
struct Span {
  size_t offset, bytes;
};

// Pictures and skipped ranges must tile the stream: in order, without gaps
// or overlaps, up to its last byte.
std::string CheckTiling(std::vector<Span> spans, size_t size) {
  // Skipped ranges are appended after all pictures, so the list arrives out of order. Pictures at
  // 0 (10 bytes) and 30 (5 bytes) with a skip at 10 (20 bytes) move end to 10, 30 and 35.
  std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.offset < b.offset; });
  size_t end = 0;
  for (const Span& s : spans) {
    if (s.offset != end) return "pictures and skipped ranges leave a gap or overlap";
    end = s.offset + s.bytes;
  }
  if (end != size) return "pictures and skipped ranges do not reach the end of the stream";
  return "";
}

std::string CheckPicture(const StreamReader& reader, const StreamPicture& p,
                         const DecodeOptions& options, size_t stream_size) {
  // The offset is tested first, so the subtraction cannot wrap; adding offset and bytes instead
  // could overflow and pass.
  if (p.offset > stream_size || p.bytes > stream_size - p.offset) return "picture past the stream";
  if (p.bytes == 0) return "picture of no bytes";
  if (p.fate == PictureFate::kDecoded && !p.result.ok()) return "decoded fate, failed result";
  if (p.fate == PictureFate::kConcealed && p.new_output) return "concealed picture with output";
  if (p.new_output && options.output != OutputFormat::kNone &&
      reader.output().size() != OutputSize(reader.output_header(), options.output)) {
    return "output size does not match its header";
  }
  return "";
}

}  // namespace

std::string CheckStreamReader(std::span<const uint8_t> input) {
  if (input.size() < kStreamReaderPrefix) return "";
  constexpr std::array<OutputFormat, 4> kFormats = {OutputFormat::kNone, OutputFormat::kPacked,
                                                    OutputFormat::kBgr24, OutputFormat::kPacked};
  DecodeOptions options;
  options.deblock = input[0] & 1;
  options.watermark = input[0] & 2;
  // Bits 2 and 3 select the format: a first byte of 0x08 gives index 2, kBgr24.
  options.output = kFormats[(input[0] >> 2) & 3];
  Settings settings;
  settings.max_width = settings.max_height = (input[0] & 16) ? 64 : kFuzzMaxSide;
  settings.plain_kernels = input[0] & 32;
  const std::span<const uint8_t> stream = input.subspan(kStreamReaderPrefix);

  StreamReader reader(stream, {options, settings, 1});
  StreamPicture p;
  std::vector<Span> spans;
  size_t count = 0;
  while (reader.Next(p) == ReadStatus::kPicture) {
    if (p.index != count) return "picture indices are not consecutive";
    // Also ends the loop if the reader keeps returning pictures without advancing.
    if (++count > stream.size()) return "more pictures than bytes";
    if (std::string e = CheckPicture(reader, p, options, stream.size()); !e.empty()) {
      return "picture " + std::to_string(p.index) + ": " + e;
    }
    spans.push_back({p.offset, p.bytes});
  }
  const StreamSummary& s = reader.summary();
  if (s.decoded + s.concealed != count) return "summary does not count every picture";
  if (s.concealed_offsets.size() != s.concealed) return "concealed offsets do not match the count";
  for (const ByteRange& r : s.skipped) spans.push_back({r.offset, r.bytes});
  return CheckTiling(std::move(spans), stream.size());
}

}  // namespace zelk::fuzz
