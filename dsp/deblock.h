// Deblocking filter over the luma plane: smooths the vertical, then the
// horizontal, 8-sample block edges around coded macroblocks.
#ifndef ZELK_DSP_DEBLOCK_H_
#define ZELK_DSP_DEBLOCK_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace zelk {

// The arithmetic of one edge treatment, shared by the plain filter and its
// tests.
inline int MedianOf3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Correction of a pair whose difference is `diff`, the median of its three
// neighbouring differences `median`; `scale` is the edge weight, halved for
// the outer pair. Products are exact in double: an 11-bit integer times a
// float times 0.5. Their magnitude is at most 1020 (scale <= 1), so the
// conversion to int is the truncation towards zero.
inline int PairCorrection(int diff, int median, double scale) {
  const int v = static_cast<int>((diff - median) * scale);
  if (std::abs(v) <= 3) return 0;
  const int u = (3 * std::abs(v)) >> 4;
  return v < 0 ? -u : u;
}

// Filters the edge between columns x - 1 and x of row y (reads columns
// x - 3..x + 2, may change x - 2..x).
void FilterVerticalEdge(uint8_t* plane, int y, int x, float threshold, ptrdiff_t stride);
// Filters the edge between rows y - 1 and y of column x.
void FilterHorizontalEdge(uint8_t* plane, int x, int y, float threshold, ptrdiff_t stride);

// map holds one byte per macroblock in raster order; only macroblocks whose
// byte is 1 have their left/top and inner edges treated.
void DeblockLuma(uint8_t* luma, int strength, int padded_height, int padded_width,
                 std::span<const uint8_t> map);

}  // namespace zelk

#endif  // ZELK_DSP_DEBLOCK_H_
