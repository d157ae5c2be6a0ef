// Storing transformed 8x8 blocks into planes, with saturation to 0..255.
#ifndef ZELK_RECONSTRUCTION_SAMPLE_STORE_H_
#define ZELK_RECONSTRUCTION_SAMPLE_STORE_H_

#include <array>
#include <cstddef>
#include <cstdint>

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
// dst[r][0..size) = src[r][0..size) for `size` rows.
void CopySquare(uint8_t* dst, const uint8_t* src, ptrdiff_t stride, int size);
// CopySquare of size 16 and 8, the kernel table's copies.
void CopySquare16(uint8_t* dst, const uint8_t* src, ptrdiff_t stride);
void CopySquare8(uint8_t* dst, const uint8_t* src, ptrdiff_t stride);

}  // namespace zelk

#endif  // ZELK_RECONSTRUCTION_SAMPLE_STORE_H_
