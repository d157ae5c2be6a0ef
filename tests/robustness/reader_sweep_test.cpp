// The library's stream reader on damaged conformance streams: every
// picture whose header survives yields exactly one output picture, whether
// its data is cut short or has a flipped bit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/test_support.h"
#include "zelk/stream.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kPictures = 6;
constexpr size_t kFlipsPerPicture = 8;
constexpr size_t kCutsPerPicture = 6;

struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<size_t> starts;  // offset of each picture, then the end
  DecodeOptions options;
};

// The first kPictures pictures of a conformance stream.
Stream FirstPictures(const fs::path& path) {
  const std::vector<uint8_t> file = ReadFile(path.string());
  std::ifstream md5(fs::path(path).replace_extension(".md5"));
  Stream s;
  for (std::string line; std::getline(md5, line) && s.starts.size() < kPictures;) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    size_t index = 0, offset = 0;
    fields >> index >> offset;
    s.starts.push_back(offset);
  }
  std::ifstream again(fs::path(path).replace_extension(".md5"));
  size_t end = file.size();
  for (std::string line; std::getline(again, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    size_t index = 0, offset = 0;
    fields >> index >> offset;
    if (index == kPictures) end = offset;
  }
  s.bytes.assign(file.begin(), file.begin() + end);
  s.starts.push_back(end);
  s.options = ConformanceOptions(path);
  return s;
}

size_t OutputPictures(std::span<const uint8_t> bytes, const DecodeOptions& options) {
  StreamOptions stream_options;
  stream_options.decode = options;
  StreamReader reader(bytes, stream_options);
  StreamPicture picture;
  size_t count = 0;
  while (reader.Next(picture) == ReadStatus::kPicture) ++count;
  return count;
}

class ReaderSweep : public ::testing::TestWithParam<fs::path> {
 protected:
  void SetUp() override { ZELK_SKIP_WITHOUT_SHARED(); }
};

// A flipped bit may let a picture decode into the next one's header (v08
// picture 4 with bit 842 flipped needs 2 bytes of picture 5): the reader
// conceals it and still finds picture 5.
TEST_P(ReaderSweep, FlippedDataBitsKeepOnePicturePerInput) {
  Stream s = FirstPictures(GetParam());
  const size_t pictures = s.starts.size() - 1;
  ASSERT_EQ(OutputPictures(s.bytes, s.options), pictures);
  for (size_t p = 1; p < pictures; ++p) {
    const size_t data = s.starts[p] + 11, end = s.starts[p + 1];
    for (size_t k = 0; data < end && k < kFlipsPerPicture; ++k) {
      const size_t bit = data * 8 + (end - data) * 8 * k / kFlipsPerPicture;
      s.bytes[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
      EXPECT_EQ(OutputPictures(s.bytes, s.options), pictures) << "picture " << p << ", bit " << bit;
      s.bytes[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
  }
}

TEST_P(ReaderSweep, CutStreamKeepsEveryStartedPicture) {
  const Stream s = FirstPictures(GetParam());
  for (size_t p = 0; p + 1 < s.starts.size(); ++p) {
    const size_t data = s.starts[p] + 11, end = s.starts[p + 1];
    for (size_t k = 0; data < end && k < kCutsPerPicture; ++k) {
      const size_t cut = data + (end - data) * k / kCutsPerPicture;
      EXPECT_EQ(OutputPictures({s.bytes.data(), cut}, s.options), p + 1) << "cut at " << cut;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Conformance, ReaderSweep, ::testing::ValuesIn(ConformanceStreamFiles()),
                         [](const auto& info) { return ConformanceTestName(info.param); });

}  // namespace
}  // namespace zelk::test
