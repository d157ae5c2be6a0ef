// InspectPicture against the decoder, and zelk info's listing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/test_support.h"
#include "tests/tools/tool_test_support.h"
#include "zelk/inspect.h"

namespace zelk::test {
namespace {

// Checks the picture inspection in two ways: in process, against listed sizes, the decoder's own
// results and a hand-built picture, and through the zelk info program, as text and as JSON.
// InspectPicture walks a picture without producing output, so its status, length and damage
// position must match what decoding gives. This helper holds the rules that tie the macroblock
// counts to each other and to the picture type.
void ExpectCountsAddUp(const PictureInspection& in) {
  const MacroblockCounts& m = in.macroblocks;
  // Each macroblock is counted in exactly one of the three groups, so they add up to the whole
  // picture.
  EXPECT_EQ(m.copied + m.intra + m.residual, in.header.macroblock_count());
  // Not an equality, because a coded macroblock can use copy mode and then counts as copied.
  EXPECT_LE(m.intra + m.residual, m.coded);
  if (in.header.type == PictureType::kIntra) {
    EXPECT_EQ(m.intra, m.coded);
  }
  if (in.header.type == PictureType::kRepeat) {
    EXPECT_EQ(m.coded, 0u);
  }
}

// The walk must consume exactly the bits the decoder consumes, or framing
// and counts part ways.
TEST(InspectPicture, AgreesWithTheDecoderOnEveryConformancePicture) {
  ZELK_SKIP_WITHOUT_SHARED();
  for (const ConformanceStream& s : ConformanceStreams()) {
    SCOPED_TRACE(s.path.filename().string());
    const std::vector<uint8_t> bytes = ReadFile(s.path.string());
    for (const ConformancePicture& p : s.pictures) {
      SCOPED_TRACE(p.offset);
      // The span runs on to the end of the file, so the walk has to find the picture's end by
      // itself for the length to match.
      const PictureInspection in = InspectPicture(std::span(bytes).subspan(p.offset));
      EXPECT_EQ(in.status, Status::kDecoded);
      EXPECT_EQ(in.bytes, p.bytes);
      ExpectCountsAddUp(in);
    }
  }
}

TEST(InspectPicture, GivesTheDecodersResultsOnErrorVectors) {
  ZELK_SKIP_WITHOUT_SHARED();
  const fs::path dir = fs::path(ZELK_SHARED_DIR) / "conformance" / "errors";
  std::ifstream list(dir / "expected.txt");
  int checked = 0;
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::string file = line.substr(0, line.find(' '));
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = ReadFile((dir / file).string());
    // A new decoder for each vector, so no result depends on the one before.
    Decoder decoder;
    const DecodeResult want = decoder.Decode(bytes, DecodeOptions{false, false, OutputFormat::kNone});
    const PictureInspection got = InspectPicture(bytes);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.reason, want.reason);
    EXPECT_EQ(got.damage.macroblock, want.damage.macroblock);
    EXPECT_EQ(got.damage.plane, want.damage.plane);
    EXPECT_EQ(got.damage.byte_offset, want.damage.byte_offset);
    if (want.ok()) {
      // The length is compared only where the decoder succeeded.
      EXPECT_EQ(got.bytes, want.bytes);
    }
    ++checked;
  }
  // Without this, a missing list would run the loop zero times and pass.
  EXPECT_GT(checked, 100);
}

// A kind A3 delta picture of 2 x 3 macroblocks: map 1 0 1 1 0 1, the four
// coded ones in copy mode ("0 0").
TEST(InspectPicture, CountsCodedMacroblocksTurnedIntoCopies) {
  std::vector<uint8_t> picture = PictureHeaderBytes(0xA3, 0xA1, 32, 48, 8, 0);
  BitWriter bits;
  // Six map bits, then a two-bit mode for each of the four set ones, 14 bits in all.
  bits.Bits({1, 0, 1, 1, 0, 1}).Bits({0, 0, 0, 0, 0, 0, 0, 0});
  const std::vector<uint8_t> data = bits.Bytes();
  picture.insert(picture.end(), data.begin(), data.end());
  const PictureInspection in = InspectPicture(picture);
  ASSERT_EQ(in.status, Status::kDecoded);
  EXPECT_EQ(in.bytes, picture.size());
  EXPECT_EQ(in.macroblocks.coded, 4u);
  // Two macroblocks the map leaves out plus four coded in copy mode.
  EXPECT_EQ(in.macroblocks.copied, 6u);
  EXPECT_EQ(in.macroblocks.intra + in.macroblocks.residual, 0u);
}

TEST(Info, ListsEveryPictureAndATotal) {
  ZELK_SKIP_WITHOUT_SHARED();
  const ConformanceStream s = ConformanceStreamNamed("v09");
  const RunResult text = RunZelk("info '" + s.path.string() + "'", FreshDir());
  ASSERT_EQ(text.exit_code, 0) << text.err;
  std::istringstream lines(text.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), s.pictures.size() + 2);  // heading, pictures, total
  EXPECT_EQ(rows.back().rfind("total: 12 pictures (12 decoded, 0 concealed)", 0), 0u) << rows.back();

  const RunResult json = RunZelk("info --json '" + s.path.string() + "'", FreshDir());
  ASSERT_EQ(json.exit_code, 0);
  for (size_t i = 0; i < s.pictures.size(); ++i) {
    // Matched as plain text, so the order of the JSON fields is part of what is tested.
    const std::string fields = "{\"index\":" + std::to_string(i) +
                               ",\"offset\":" + std::to_string(s.pictures[i].offset) +
                               ",\"bytes\":" + std::to_string(s.pictures[i].bytes) +
                               ",\"kind\":\"A0\"";
    EXPECT_NE(json.out.find(fields), std::string::npos) << fields;
  }
  EXPECT_NE(json.out.find("{\"total\":{\"pictures\":12,\"decoded\":12,"), std::string::npos);
}

TEST(Info, ShowsDamageAndSkippedBytes) {
  ZELK_SKIP_WITHOUT_SHARED();
  const ConformanceStream s = ConformanceStreamNamed("v03");
  const fs::path dir = FreshDir();
  std::vector<uint8_t> bytes = ReadFile(s.path.string());
  std::fill(bytes.begin() + long(s.pictures[7].offset + 12),
            bytes.begin() + long(s.pictures[7].offset + s.pictures[7].bytes), 0xFF);
  // Has to come after the fill, which uses the listed offsets. From here on every picture lies
  // three bytes further, hence the + 3 below.
  bytes.insert(bytes.begin(), {1, 2, 3});
  WriteBytes(dir / "damaged.zelk", bytes);
  const RunResult r = RunZelk("info --json damaged.zelk", dir);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("{\"skipped\":{\"offset\":0,\"bytes\":3}}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"index\":7,\"offset\":" + std::to_string(s.pictures[7].offset + 3)),
            std::string::npos);
  EXPECT_NE(r.out.find("\"result\":\"damaged\""), std::string::npos);
  // The skipped figure counts ranges, not bytes: the three bytes in front form one range.
  EXPECT_NE(r.out.find("\"decoded\":19,\"concealed\":1,\"skipped\":1"), std::string::npos);
}

}  // namespace
}  // namespace zelk::test
