// Storing transformed 8x8 blocks into planes, with saturation to 0..255.
#ifndef ZELK_DSP_BLOCK_STORE_H_
#define ZELK_DSP_BLOCK_STORE_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "coefficients/block_run.h"

namespace zelk {

// Entry v + 1024 holds v clamped to 0..255, for v in -1024..1023: wide
// enough for a transformed sample (-512..511) plus a reference sample, and
// for every value the RGB equations produce.
inline constexpr std::array<uint8_t, 2048> kSampleClamp = [] {
  std::array<uint8_t, 2048> table{};
  for (int i = 0; i < 2048; ++i) table[i] = static_cast<uint8_t>(i < 1024 ? 0 : i < 1279 ? i - 1024 : 255);
  return table;
}();

inline uint8_t ClampSample(int v) { return kSampleClamp[v + 1024]; }

// dst[r][c] = clamp(block[8r + c]).
void PutBlock(uint8_t* dst, ptrdiff_t stride, const int16_t* block);
// dst[r][c] = clamp(ref[r][c] + block[8r + c]); ref has the same stride.
void AddBlock(uint8_t* dst, const uint8_t* ref, ptrdiff_t stride, const int16_t* block);
// Where the blocks of one transforming store go: block b's samples at
// dst[b], rows stride[b] apart; an adding store reads block b's reference
// samples at ref[b], with the same stride.
struct BlockPlaces {
  uint8_t* dst[6];
  const uint8_t* ref[6];
  ptrdiff_t stride[6];
};

// InverseDct of blocks[0..count) (count <= 6), each then stored as by
// PutBlock, or as by AddBlock over its reference samples. Both leave every
// coefficient of the blocks zero, as the block runs of the syntaxes need
// them. Bit b of `dc_only` may be set only where every coefficient of block
// b but entry 0 is zero: faster versions then skip that block's transform,
// whose rows are constant; these plain versions transform every block.
void PutTransformedBlocks(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);
void AddTransformedBlocks(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);
// dst[r][0..size) = src[r][0..size) for `size` rows.
void CopySquare(uint8_t* dst, const uint8_t* src, ptrdiff_t stride, int size);
// CopySquare of size 16 and 8, the kernel table's copies.
void CopySquare16(uint8_t* dst, const uint8_t* src, ptrdiff_t stride);
void CopySquare8(uint8_t* dst, const uint8_t* src, ptrdiff_t stride);

}  // namespace zelk

#endif  // ZELK_DSP_BLOCK_STORE_H_
