// Every prefix of the first pictures of each conformance stream, and a
// sample of single-bit flips of them, decode to one of the three results:
// decoded, refused or damaged. The compressed bytes sit in heap blocks of
// exactly their length, so that under AddressSanitizer any read past them
// fails the run; a picture that fails must leave the output untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/test_support.h"
#include "zelk/decoder.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

constexpr int kPicturesPerStream = 4;
constexpr size_t kFullSweepBytes = 512;  // longer pictures get sampled prefixes
constexpr size_t kSampledPrefixes = 96;
constexpr size_t kSampledFlips = 48;
constexpr uint8_t kOutputFill = 0x3C;
// Flipped size bits may ask for huge pictures; the sweep's decoders refuse
// them instead of allocating planes for them.
constexpr Settings kSweepLimits = {1024, 1024};

struct Picture {
  std::vector<uint8_t> bytes;
};

// The stream file's pictures, cut at the offsets and lengths of its .md5.
std::vector<Picture> PicturesOf(const fs::path& stream) {
  const std::vector<uint8_t> file = ReadFile(stream.string());
  std::ifstream md5(fs::path(stream).replace_extension(".md5"));
  std::vector<Picture> pictures;
  for (std::string line; std::getline(md5, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    size_t index = 0, offset = 0, bytes = 0;
    fields >> index >> offset >> bytes;
    pictures.push_back({{file.begin() + offset, file.begin() + offset + bytes}});
  }
  return pictures;
}

std::vector<size_t> PrefixLengths(size_t size) {
  std::vector<size_t> lengths;
  if (size <= kFullSweepBytes) {
    for (size_t n = 0; n <= size; ++n) lengths.push_back(n);
    return lengths;
  }
  for (size_t n = 0; n <= 64; ++n) lengths.push_back(n);
  for (size_t k = 1; k < kSampledPrefixes; ++k) lengths.push_back(size * k / kSampledPrefixes);
  for (size_t n = size - 3; n <= size; ++n) lengths.push_back(n);
  return lengths;
}

// Bits to flip: every bit of the header, then evenly spread bits of the data.
std::vector<size_t> FlipPositions(size_t size) {
  std::vector<size_t> bits;
  for (size_t b = 0; b < std::min<size_t>(size, 11) * 8; ++b) bits.push_back(b);
  if (size > 11) {
    for (size_t k = 0; k < kSampledFlips; ++k) bits.push_back(88 + (size * 8 - 88) * k / kSampledFlips);
  }
  return bits;
}

// Both plane sets of a caller, in one vector: current Y, U, V, then
// reference Y, U, V.
struct CallerPlanes {
  std::vector<uint8_t> bytes;
  size_t luma = 0, chroma = 0;

  void Fit(const PictureHeader& h) {
    if (h.luma_size() == luma && bytes.size() == 2 * (luma + 2 * chroma)) return;
    luma = h.luma_size();
    chroma = h.chroma_size();
    bytes.assign(2 * (luma + 2 * chroma), 0);
  }
  PlaneBuffers set(int index) {
    uint8_t* base = bytes.data() + index * (luma + 2 * chroma);
    return {{base, luma}, {base + luma, chroma}, {base + luma + chroma, chroma}};
  }
};

struct Outcome {
  DecodeResult result;
  bool output_untouched = true;
};

// Decodes `picture` from a copy of `planes`, the bytes copied into a heap
// block of exactly their length.
Outcome DecodeCopy(std::span<const uint8_t> picture, const DecodeOptions& options,
                   CallerPlanes planes) {
  auto exact = std::make_unique<uint8_t[]>(picture.size());
  std::copy(picture.begin(), picture.end(), exact.get());
  const std::span<const uint8_t> bytes(exact.get(), picture.size());
  const HeaderInfo info = ReadPictureHeader(bytes);
  const bool fits = info.status == Status::kDecoded &&
                    info.header.width <= kSweepLimits.max_width &&
                    info.header.height <= kSweepLimits.max_height;
  if (fits) planes.Fit(info.header);
  std::vector<uint8_t> output(fits ? OutputSize(info.header, options.output) : 0, kOutputFill);
  Decoder decoder(kSweepLimits);
  Outcome o;
  o.result = decoder.Decode(bytes, options, planes.set(0), planes.set(1), output);
  o.output_untouched =
      std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == kOutputFill; });
  return o;
}

bool IsKnownStatus(Status s) {
  return s == Status::kDecoded || s == Status::kRefused || s == Status::kDamaged;
}

class StreamSweep : public ::testing::TestWithParam<fs::path> {
 protected:
  void SetUp() override { ZELK_SKIP_WITHOUT_SHARED(); }
};

// A prefix shorter than the picture's length cannot decode (its last bits
// are missing); a prefix that holds them all decodes to the same length.
TEST_P(StreamSweep, PrefixesDecodeOnlyWhenComplete) {
  const DecodeOptions options = ConformanceOptions(GetParam());
  const std::vector<Picture> pictures = PicturesOf(GetParam());
  CallerPlanes planes;
  for (int i = 0; i < kPicturesPerStream && i < static_cast<int>(pictures.size()); ++i) {
    const std::vector<uint8_t>& full = pictures[i].bytes;
    for (size_t n : PrefixLengths(full.size())) {
      const Outcome o = DecodeCopy({full.data(), n}, options, planes);
      SCOPED_TRACE("picture " + std::to_string(i) + ", prefix " + std::to_string(n));
      ASSERT_TRUE(IsKnownStatus(o.result.status));
      EXPECT_EQ(o.result.ok(), n == full.size());
      if (o.result.ok()) {
        EXPECT_EQ(o.result.bytes, full.size());
      } else {
        EXPECT_TRUE(o.output_untouched);
      }
    }
    const Outcome whole = DecodeCopy(full, options, planes);
    ASSERT_TRUE(whole.result.ok());
    // Carry the planes on to the next picture.
    planes.Fit(whole.result.header);
    Decoder decoder;
    std::vector<uint8_t> output(OutputSize(whole.result.header, options.output));
    ASSERT_TRUE(decoder.Decode(full, options, planes.set(0), planes.set(1), output).ok());
  }
}

TEST_P(StreamSweep, BitFlipsGiveAResult) {
  const DecodeOptions options = ConformanceOptions(GetParam());
  const std::vector<Picture> pictures = PicturesOf(GetParam());
  CallerPlanes planes;
  for (int i = 0; i < kPicturesPerStream && i < static_cast<int>(pictures.size()); ++i) {
    std::vector<uint8_t> bytes = pictures[i].bytes;
    for (size_t bit : FlipPositions(bytes.size())) {
      bytes[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
      const Outcome o = DecodeCopy(bytes, options, planes);
      bytes[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
      SCOPED_TRACE("picture " + std::to_string(i) + ", bit " + std::to_string(bit));
      ASSERT_TRUE(IsKnownStatus(o.result.status));
      if (o.result.ok()) {
        EXPECT_LE(o.result.bytes, bytes.size());
      } else {
        EXPECT_TRUE(o.output_untouched);
      }
    }
    const HeaderInfo info = ReadPictureHeader(bytes);
    planes.Fit(info.header);
    Decoder decoder;
    std::vector<uint8_t> output(OutputSize(info.header, options.output));
    ASSERT_TRUE(decoder.Decode(bytes, options, planes.set(0), planes.set(1), output).ok());
  }
}

INSTANTIATE_TEST_SUITE_P(Conformance, StreamSweep, ::testing::ValuesIn(ConformanceStreamFiles()),
                         [](const auto& info) { return ConformanceTestName(info.param); });

}  // namespace
}  // namespace zelk::test
