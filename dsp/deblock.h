// Deblocking filter over the luma plane: smooths the vertical, then the
// horizontal, 8-sample block edges around coded macroblocks.
#ifndef ZELK_DSP_DEBLOCK_H_
#define ZELK_DSP_DEBLOCK_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelk {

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
