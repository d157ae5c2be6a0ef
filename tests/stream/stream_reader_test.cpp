// Framing, resynchronisation and concealment of StreamReader on conformance
// streams and byte-level damage to them.
#include "zelk/stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/support/test_support.h"
#include "tests/tools/tool_test_support.h"

namespace zelk::test {
namespace {

struct ReadBack {
  std::vector<StreamPicture> pictures;
  StreamSummary summary;
};

// Reads until the reader returns any status but kPicture and takes the summary after that, so its
// counts and ranges cover the whole reading.
ReadBack ReadAll(const std::vector<uint8_t>& bytes, OutputFormat output = OutputFormat::kPacked) {
  StreamOptions options;
  options.decode.output = output;
  StreamReader reader(bytes, options);
  ReadBack back;
  for (StreamPicture p; reader.Next(p) == ReadStatus::kPicture;) back.pictures.push_back(p);
  back.summary = reader.summary();
  return back;
}

// Every byte belongs to exactly one picture or one skipped range.
void ExpectBytesCovered(const ReadBack& back, size_t size) {
  // Skipped ranges are appended after all the pictures, so the spans must be sorted by offset
  // before they can be walked. Each must then start where the last one ended: spans (0, 10) and
  // (10, 5) take `at` from 0 to 10 to 15, which must be the size. A gap or an overlap shows as an
  // offset that differs from `at`. An empty stream has no spans and `at` stays 0.
  std::vector<std::pair<size_t, size_t>> spans;
  for (const auto& p : back.pictures) spans.emplace_back(p.offset, p.bytes);
  for (const auto& r : back.summary.skipped) spans.emplace_back(r.offset, r.bytes);
  std::sort(spans.begin(), spans.end());
  size_t at = 0;
  for (const auto& [offset, bytes] : spans) {
    EXPECT_EQ(offset, at);
    // An empty span would pass the offset check unseen, as it doesn't move `at`.
    EXPECT_GT(bytes, 0u);
    at = offset + bytes;
  }
  EXPECT_EQ(at, size);
}

std::vector<uint8_t> StreamBytes(const ConformanceStream& s) { return ReadFile(s.path.string()); }

// Bit data of picture `k` overwritten with ones.
std::vector<uint8_t> WithOnes(const ConformanceStream& s, size_t k) {
  std::vector<uint8_t> bytes = StreamBytes(s);
  const ConformancePicture& p = s.pictures[k];
  // The first 12 bytes stay as they are, which keeps the header whole (PictureHeaderBytes writes
  // 10 or 11), so the picture is still found and the damage meets the decoder. With exactly 12
  // bytes the fill would be empty and the stream intact; with fewer the range would run backwards.
  if (p.bytes <= 12) throw std::logic_error("picture without bit data");
  std::fill(bytes.begin() + long(p.offset + 12), bytes.begin() + long(p.offset + p.bytes), 0xFF);
  return bytes;
}

TEST(StreamReader, FramesCleanStreamsAsListed) {
  ZELK_SKIP_WITHOUT_SHARED();
  for (const ConformanceStream& s : ConformanceStreams()) {
    SCOPED_TRACE(s.path.filename().string());
    const std::vector<uint8_t> bytes = StreamBytes(s);
    const ReadBack back = ReadAll(bytes, s.rgb ? OutputFormat::kBgr24 : OutputFormat::kPacked);
    // Stops the test on a wrong count, since the loop below indexes both lists with the same `i`.
    ASSERT_EQ(back.pictures.size(), s.pictures.size());
    for (size_t i = 0; i < s.pictures.size(); ++i) {
      EXPECT_EQ(back.pictures[i].index, i);
      EXPECT_EQ(back.pictures[i].offset, s.pictures[i].offset);
      EXPECT_EQ(back.pictures[i].bytes, s.pictures[i].bytes);
      EXPECT_EQ(back.pictures[i].fate, PictureFate::kDecoded);
    }
    EXPECT_TRUE(back.summary.clean());
  }
}

struct DamageCase {
  const char* name;
  const char* stream;
  // A function and not the bytes themselves: the table is built during static initialisation,
  // before SetUp() can skip for missing data, so no stream may be read until the test body runs.
  std::function<std::vector<uint8_t>(const ConformanceStream&)> damage;
  // Expected counts. `pictures` is the sum of `decoded` and `concealed`; `skipped` counts ranges,
  // not bytes.
  size_t pictures, decoded, concealed, skipped;
  // Index and cause of the first concealed picture, when there is one.
  size_t lost_index;
  LossCause cause;
};

const ConformanceStream& Stream(const char* prefix) {
  // Kept for the life of the program, since callers hold references into it. The scan runs at the
  // first call, which comes after the skip check.
  static const std::vector<ConformanceStream> streams = ConformanceStreams();
  for (const auto& s : streams) {
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    if (s.path.filename().string().rfind(prefix, 0) == 0) return s;
  }
  throw std::runtime_error(prefix);
}

std::vector<uint8_t> Concatenated(const char* first, const char* second) {
  std::vector<uint8_t> a = StreamBytes(Stream(first));
  const std::vector<uint8_t> b = StreamBytes(Stream(second));
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, so the same "random" stream is
  // tested on each platform.
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

const DamageCase kDamageCases[] = {
    {"truncated_in_last_picture", "v03",
     [](const ConformanceStream& s) {
       auto b = StreamBytes(s);
       // Half of the last picture is left: its header is still read, so it counts as picture 19
       // and is concealed, not skipped.
       b.resize(s.pictures.back().offset + s.pictures.back().bytes / 2);
       return b;
     },
     20, 19, 1, 0, 19, LossCause::kDecoder},
    {"truncated_in_last_header", "v03",
     [](const ConformanceStream& s) {
       auto b = StreamBytes(s);
       // Five bytes are less than a header, so no picture is reported for them; they become the
       // one skipped range, and 19 pictures remain.
       b.resize(s.pictures.back().offset + 5);
       return b;
     },
     19, 19, 0, 1, 0, LossCause::kNone},
    {"damaged_picture_in_the_middle", "v03", [](const ConformanceStream& s) { return WithOnes(s, 7); },
     20, 19, 1, 0, 7, LossCause::kDecoder},
    {"picture_decoded_from_wrong_bits_runs_on", "v11",
     [](const ConformanceStream& s) { return WithOnes(s, 0); }, 20, 19, 1, 0, 0, LossCause::kRunOn},
    {"garbage_between_pictures", "v03",
     [](const ConformanceStream& s) {
       auto b = StreamBytes(s);
       const auto junk = RandomBytes(100, 7);
       // The junk starts exactly where picture 5 ends, so no picture loses a byte: all 20 decode
       // and the junk is the one skipped range.
       b.insert(b.begin() + long(s.pictures[6].offset), junk.begin(), junk.end());
       return b;
     },
     20, 20, 0, 1, 0, LossCause::kNone},
    {"size_changes_mid_stream", "v03",
     [](const ConformanceStream&) { return Concatenated("v03", "v11"); }, 40, 20, 20, 0, 20,
     LossCause::kGeometry},
    {"random_bytes", "v03", [](const ConformanceStream&) { return RandomBytes(1 << 16, 1); }, 0, 0,
     0, 1, 0, LossCause::kNone},
    {"empty", "v03", [](const ConformanceStream&) { return std::vector<uint8_t>(); }, 0, 0, 0, 0, 0,
     LossCause::kNone},
};

class StreamDamage : public ::testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override { ZELK_SKIP_WITHOUT_SHARED(); }
};

TEST_P(StreamDamage, CountsAndResynchronises) {
  const DamageCase& c = GetParam();
  // The stream is looked up even for cases that ignore it, so each case must name one that exists.
  const std::vector<uint8_t> bytes = c.damage(Stream(c.stream));
  const ReadBack back = ReadAll(bytes);
  EXPECT_EQ(back.pictures.size(), c.pictures);
  EXPECT_EQ(back.summary.decoded, c.decoded);
  EXPECT_EQ(back.summary.concealed, c.concealed);
  EXPECT_EQ(back.summary.skipped.size(), c.skipped);
  ExpectBytesCovered(back, bytes.size());
  for (size_t i = 0; i < back.pictures.size(); ++i) EXPECT_EQ(back.pictures[i].index, i);
  // Cases without a loss carry a placeholder lost_index of 0, which must not be looked at.
  if (c.concealed > 0) {
    // at() throws when fewer pictures came back than expected, where [] would read past the end.
    const StreamPicture& lost = back.pictures.at(c.lost_index);
    EXPECT_EQ(lost.fate, PictureFate::kConcealed);
    EXPECT_EQ(lost.cause, c.cause);
    EXPECT_FALSE(lost.new_output);
    EXPECT_EQ(back.summary.concealed_offsets.front(), lost.offset);
  }
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StreamDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string ShownMd5(const StreamReader& reader) {
  const PictureView v = reader.shown();
  // Hashes the planes with their padding, not just the visible part. Each chroma plane is taken as
  // a quarter of the luma size: a stride of 64 and a padded height of 32 give 2048 luma bytes and
  // 512 for each chroma plane.
  const size_t luma = size_t(v.luma_stride) * v.padded_height;
  return Md5Hex({{v.y, luma}, {v.u, luma / 4}, {v.v, luma / 4}});
}

// A lost delta picture changes no plane set the others use, though the
// decoder wrote part of a picture before it met the damage: the lost one
// leaves the previous planes and output in place, and every other picture
// decodes to its output in the intact stream.
TEST(StreamReader, LostDeltaPictureLeavesTheOthersIntact) {
  ZELK_SKIP_WITHOUT_SHARED();
  const ConformanceStream& s = Stream("v03");
  const std::vector<uint8_t> damaged = WithOnes(s, 7);
  StreamOptions options;
  options.decode.output = OutputFormat::kBgr24;  // the stream's flags: RGB only
  StreamReader reader(damaged, options);
  size_t pictures = 0;
  std::string previous_planes;
  for (StreamPicture p; reader.Next(p) == ReadStatus::kPicture; ++pictures) {
    // Picture 7 is the lost one, so the output must still be that of picture 6.
    const size_t shown = p.index == 7 ? 6 : p.index;
    EXPECT_EQ(Md5Hex({{reader.output().data(), reader.output().size()}}),
              s.pictures[shown].output_md5)
        << "picture " << p.index;
    if (p.index == 7) {
      EXPECT_EQ(ShownMd5(reader), previous_planes);
    }
    // Updated after the comparison above; done earlier, picture 7 would be compared with itself.
    previous_planes = ShownMd5(reader);
  }
  // Without this count a reader that stopped early would pass, as the loop checks just the
  // pictures it gets.
  EXPECT_EQ(pictures, s.pictures.size());
}

}  // namespace
}  // namespace zelk::test
