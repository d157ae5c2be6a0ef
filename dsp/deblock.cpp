#include "dsp/deblock.h"

#include "dsp/clamp.h"

namespace zelk {
namespace {

// The six samples across one edge, p2 p1 p0 | q0 q1 q2, `step` apart.
// Updated samples saturate to 0..255.
void FilterEdge(uint8_t* q0_at, ptrdiff_t step, float threshold) {
  uint8_t* const s = q0_at;
  const int p2 = s[-3 * step], p1 = s[-2 * step], p0 = s[-step];
  const int q0 = s[0], q1 = s[step], q2 = s[2 * step];
  const int d0 = 2 * (p2 - p1), d1 = 2 * (p1 - p0), d2 = 2 * (p0 - q0);
  const int d3 = 2 * (q0 - q1), d4 = 2 * (q1 - q2);
  const int activity = std::abs(d0) + std::abs(d1) + std::abs(d3) + std::abs(d4);

  float weight = 1.0f;
  bool outer = true;
  if (activity != 0 && static_cast<float>(activity) > threshold) {
    // Rounded once from the double quotient to float.
    weight = static_cast<float>(static_cast<double>(threshold) / activity);
    outer = static_cast<float>(activity) < 2.0f * threshold;
  }

  int new_p1 = p1, new_p0 = p0;
  if (outer) {
    const int u = PairCorrection(d1, MedianOf3(d0, d1, d2), static_cast<double>(weight) * 0.5);
    new_p1 = ClampSample(p1 - u);
    new_p0 = ClampSample(p0 + u);
  }
  // The inner pair starts from p0 as the outer pair left it. q0 + u needs
  // no clamp: it stays in 0..255 for every input (the test
  // Deblocking.InnerCorrectionKeepsQ0InRange goes through every case).
  const int u = PairCorrection(d2, MedianOf3(d1, d2, d3), static_cast<double>(weight));
  s[-2 * step] = static_cast<uint8_t>(new_p1);
  s[-step] = ClampSample(new_p0 - u);
  s[0] = static_cast<uint8_t>(q0 + u);
}

}  // namespace

void FilterVerticalEdge(uint8_t* plane, int y, int x, float threshold, ptrdiff_t stride) {
  FilterEdge(plane + y * stride + x, 1, threshold);
}

void FilterHorizontalEdge(uint8_t* plane, int x, int y, float threshold, ptrdiff_t stride) {
  FilterEdge(plane + y * stride + x, stride, threshold);
}

void DeblockLuma(uint8_t* luma, int strength, int padded_height, int padded_width,
                 std::span<const uint8_t> map) {
  const float threshold = 5.0f * static_cast<float>(strength);
  const int columns = padded_width / 16;
  const ptrdiff_t stride = padded_width;
  for (int my = 0; 16 * my < padded_height; ++my) {
    for (int x = 16; x < padded_width; x += 16) {
      if (map[size_t(my) * columns + x / 16] != 1) continue;
      for (int y = 16 * my; y < 16 * my + 16; ++y) {
        FilterVerticalEdge(luma, y, x, threshold, stride);
        FilterVerticalEdge(luma, y, x + 8, threshold, stride);
      }
    }
  }
  for (int mx = 0; 16 * mx < padded_width; ++mx) {
    for (int y = 16; y < padded_height; y += 16) {
      if (map[size_t(y / 16) * columns + mx] != 1) continue;
      for (int x = 16 * mx; x < 16 * mx + 16; ++x) {
        FilterHorizontalEdge(luma, x, y, threshold, stride);
        FilterHorizontalEdge(luma, x, y + 8, threshold, stride);
      }
    }
  }
}

}  // namespace zelk
