// Copied macroblocks: squares of samples taken unchanged from the
// reference planes.
#ifndef ZELK_DSP_COPY_H_
#define ZELK_DSP_COPY_H_

#include <cstddef>
#include <cstdint>

namespace zelk {

// dst[r][0..16) = src[r][0..16) for 16 rows (luma), and the same for 8 by 8
// (chroma). memcpy of a constant size becomes plain vector stores, so they
// need no SIMD versions.
void CopySquare16(uint8_t* dst, const uint8_t* src, ptrdiff_t stride);
void CopySquare8(uint8_t* dst, const uint8_t* src, ptrdiff_t stride);

}  // namespace zelk

#endif  // ZELK_DSP_COPY_H_
