#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "dsp/convert.h"
#include "dsp/deblock.h"
#include "output/watermark.h"

namespace zelk {
namespace {

using Six = std::array<int, 6>;  // p2 p1 p0 q0 q1 q2

Six FilteredAcrossVerticalEdge(const Six& in, float threshold) {
  uint8_t row[8] = {};
  for (int i = 0; i < 6; ++i) row[1 + i] = static_cast<uint8_t>(in[i]);
  FilterVerticalEdge(row, 0, 4, threshold, 8);
  Six out;
  for (int i = 0; i < 6; ++i) out[i] = row[1 + i];
  return out;
}

TEST(Deblocking, EdgeFilterCases) {
  struct Case {
    Six in;
    float threshold;
    Six out;
  };
  const Case cases[] = {
      {{255, 255, 255, 0, 0, 0}, 10, {255, 255, 160, 95, 0, 0}},
      {{255, 255, 255, 0, 0, 0}, 60, {255, 255, 160, 95, 0, 0}},
      {{100, 100, 100, 90, 90, 90}, 10, {100, 100, 97, 93, 90, 90}},
      {{10, 20, 30, 60, 70, 80}, 10, {10, 20, 30, 60, 70, 80}},
      {{10, 20, 30, 60, 70, 80}, 60, {10, 20, 35, 55, 70, 80}},
      {{100, 106, 100, 80, 86, 80}, 10, {100, 106, 100, 80, 86, 80}},
      {{100, 106, 100, 80, 86, 80}, 20, {100, 106, 98, 82, 86, 80}},
      {{100, 106, 100, 80, 86, 80}, 30, {100, 106, 97, 83, 86, 80}},
      {{100, 106, 100, 80, 86, 80}, 50, {100, 106, 95, 85, 86, 80}},
      // The weight 5/6 is rounded to float first: 69, not 70.
      {{107, 108, 107, 64, 66, 74}, 20, {107, 108, 95, 76, 66, 74}},
      // Updated samples saturate instead of wrapping.
      {{246, 255, 247, 255, 247, 247}, 50, {246, 252, 255, 249, 247, 247}},
      {{9, 0, 8, 0, 8, 8}, 50, {9, 3, 0, 6, 8, 8}},
      // Activity 70, exactly twice the threshold: the inner pair alone
      // (weight 0.5). Both pairs would give 56, 64, 81 | 166.
      {{56, 65, 56, 190, 191, 207}, 35, {56, 65, 80, 166, 191, 207}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilteredAcrossVerticalEdge(c.in, c.threshold), c.out)
        << c.in[0] << "," << c.in[1] << "," << c.in[2] << " | " << c.in[3] << " T=" << c.threshold;
  }
}

// The filter stores q0 + u, the inner pair's correction, without a clamp:
// it stays in 0..255 for every input. Checked for every p1, p0, q0 at the
// weight 1, with q1 at 0 and 255. That covers every input: a weight below 1
// only moves v = (d2 - m) * weight towards 0, and u with it; q1 enters only
// through d3 into the median m, which is monotone in d3, and the correction
// is monotone in m, so over q1 the extremes lie at its ends; p2 and q2 only
// set the weight.
TEST(Deblocking, InnerCorrectionKeepsQ0InRange) {
  int lowest = 255, highest = 0;
  for (int p1 = 0; p1 < 256; ++p1) {
    for (int p0 = 0; p0 < 256; ++p0) {
      for (int q0 = 0; q0 < 256; ++q0) {
        for (int q1 : {0, 255}) {
          const int d1 = 2 * (p1 - p0), d2 = 2 * (p0 - q0), d3 = 2 * (q0 - q1);
          const int q0_after = q0 + PairCorrection(d2, MedianOf3(d1, d2, d3), 1.0);
          lowest = std::min(lowest, q0_after);
          highest = std::max(highest, q0_after);
        }
      }
    }
  }
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, 255);
}

TEST(Deblocking, HorizontalEdgesUseTheSameFilter) {
  // Column 0 of a 1-wide plane holds the six samples top to bottom.
  uint8_t column[8] = {0, 100, 106, 100, 80, 86, 80, 0};
  FilterHorizontalEdge(column, 0, 4, 50, 1);
  EXPECT_EQ(column[3], 95);
  EXPECT_EQ(column[4], 85);
}

// A 32x32 plane of vertical stripes and horizontal bands: every edge has a
// step the filter would change.
std::vector<uint8_t> Steps(int size) {
  std::vector<uint8_t> plane(size * size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) plane[y * size + x] = static_cast<uint8_t>((x / 8 + y / 8) % 2 ? 200 : 40);
  }
  return plane;
}

TEST(Deblocking, OnlyEdgesOfCodedMacroblocksPastTheFirstRowAndColumn) {
  std::vector<uint8_t> plane = Steps(32);
  const std::vector<uint8_t> before = plane;
  DeblockLuma(plane.data(), 10, 32, 32, std::vector<uint8_t>{1, 1, 1, 1});
  auto changed = [&](int y, int x) { return plane[y * 32 + x] != before[y * 32 + x]; };
  EXPECT_FALSE(changed(4, 8));   // inner edge of macroblock column 0
  EXPECT_FALSE(changed(8, 4));   // inner edge of macroblock row 0
  EXPECT_TRUE(changed(4, 16));   // edge between the two columns
  EXPECT_TRUE(changed(4, 24));   // inner edge of column 1
  EXPECT_TRUE(changed(16, 4));   // edge between the two rows

  // Only the lower-right macroblock coded: its left and top edges are
  // treated, the upper-right one's are not.
  plane = before;
  DeblockLuma(plane.data(), 10, 32, 32, std::vector<uint8_t>{0, 0, 0, 1});
  EXPECT_TRUE(changed(20, 16));
  EXPECT_TRUE(changed(16, 20));
  EXPECT_FALSE(changed(4, 16));
  EXPECT_FALSE(changed(4, 24));
}

struct PlaneSet {
  std::vector<uint8_t> y, u, v;
  int padded_width;
  PlaneSet(int ph, int pw, uint8_t yv, uint8_t uv, uint8_t vv)
      : y(ph * pw, yv), u(ph * pw / 4, uv), v(ph * pw / 4, vv), padded_width(pw) {}
  ConstPlanes planes() const { return {y.data(), u.data(), v.data(), padded_width}; }
};

TEST(OutputConversion, RgbOfFlatColours) {
  struct Case {
    uint8_t y, u, v;
    std::array<uint8_t, 3> bgr;
  };
  // Blue -277 and 534 are the extremes any channel reaches.
  const Case cases[] = {{16, 128, 128, {0, 0, 0}},     {235, 128, 128, {254, 254, 254}},
                        {255, 128, 128, {255, 255, 255}}, {0, 0, 255, {0, 0, 184}},
                        {255, 255, 0, {255, 255, 73}},  {128, 64, 192, {1, 103, 232}}};
  for (const Case& c : cases) {
    const PlaneSet p(16, 16, c.y, c.u, c.v);
    std::vector<uint8_t> out(3 * 16 * 16);
    ConvertToRgb24(p.planes(), 16, 16, out.data());
    EXPECT_EQ(out[0], c.bgr[0]);
    EXPECT_EQ(out[1], c.bgr[1]);
    EXPECT_EQ(out[2], c.bgr[2]);
  }
}

TEST(OutputConversion, OddSizes) {
  PlaneSet p(32, 48, 0, 0, 0);
  for (size_t i = 0; i < p.y.size(); ++i) p.y[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < p.u.size(); ++i) p.u[i] = static_cast<uint8_t>(i * 3), p.v[i] = static_cast<uint8_t>(i * 5);
  // W = 35: 18 groups a row; the last group's second sample is column 35.
  std::vector<uint8_t> yuy2(4 * 18 * 17), uyvy(yuy2.size());
  EXPECT_EQ(ConvertToYuy2(p.planes(), 17, 35, yuy2.data()), yuy2.size());
  EXPECT_EQ(ConvertToUyvy(p.planes(), 17, 35, uyvy.data()), uyvy.size());
  EXPECT_EQ(yuy2[68], p.y[34]);
  EXPECT_EQ(yuy2[70], p.y[35]);
  EXPECT_EQ(uyvy[71], p.y[35]);
  EXPECT_EQ(uyvy[72 * 16], p.u[8 * 24]);  // row 16 uses chroma row 8
  // A 17x16 picture's first 16 rows equal a 16x16 picture, after its first
  // output row (picture row 16) in the bottom-up RGB image.
  std::vector<uint8_t> rgb17(3 * 16 * 17), rgb16(3 * 16 * 16);
  ConvertToRgb24(p.planes(), 17, 16, rgb17.data());
  ConvertToRgb24(p.planes(), 16, 16, rgb16.data());
  EXPECT_TRUE(std::equal(rgb16.begin(), rgb16.end(), rgb17.begin() + 48));
  std::vector<uint8_t> packed17(2 * 16 * 17), packed16(2 * 16 * 16);
  ConvertToYuy2(p.planes(), 17, 16, packed17.data());
  ConvertToYuy2(p.planes(), 16, 16, packed16.data());
  EXPECT_TRUE(std::equal(packed16.begin(), packed16.end(), packed17.begin()));
}

TEST(Watermark, GeneratorIsTheClassicExample) {
  WatermarkGenerator g(1);
  // The well-known first outputs of the example generator seeded with 1.
  EXPECT_EQ(g.Draw(), 16838);
  EXPECT_EQ(g.Draw(), 5758);
  EXPECT_EQ(g.Draw(), 10113);
}

TEST(Watermark, MarksAreAFunctionOfPixelIndexOnly) {
  std::vector<uint8_t> small(3 * 5 * 7, 0x55), large(3 * 11 * 13, 0x55);
  EmbedWatermark(small.data(), 5 * 7, kWatermarkSeed);
  EmbedWatermark(large.data(), 11 * 13, kWatermarkSeed);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), large.begin()));
  // Marking again changes nothing; every byte moves by 0, 1, 2 or 4.
  std::vector<uint8_t> again = small;
  EmbedWatermark(again.data(), 5 * 7, kWatermarkSeed);
  EXPECT_EQ(again, small);
  WatermarkSequence marks(kWatermarkSeed);
  for (size_t k = 0; k < 5 * 7; ++k) {
    const WatermarkSequence::Mark m = marks.Next();
    for (int c = 0; c < 3; ++c) {
      const uint8_t expected = c == m.channel ? SetWatermarkBit(0x55, m.position, m.bit) : 0x55;
      ASSERT_EQ(small[3 * k + c], expected);
    }
  }
}

TEST(Watermark, SetBit) {
  EXPECT_EQ(SetWatermarkBit(0xFF, 0, 0), 0xFE);
  EXPECT_EQ(SetWatermarkBit(0xFF, 1, 0), 0xFD);
  EXPECT_EQ(SetWatermarkBit(0x00, 2, 1), 0x04);
  EXPECT_EQ(SetWatermarkBit(0x04, 2, 1), 0x04);
}

}  // namespace
}  // namespace zelk
