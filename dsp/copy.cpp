/*
 * Both entry points share one row loop and pass it a literal size; source and destination advance
 * by the same stride, so their planes must match.
 */
#include "dsp/copy.h"

#include <cstring>

namespace zelk {
namespace {

void CopySquare(uint8_t* dst, const uint8_t* src, ptrdiff_t stride, int size) {
  for (int r = 0; r < size; ++r, dst += stride, src += stride) std::memcpy(dst, src, size);
}

}  // namespace

void CopySquare16(uint8_t* dst, const uint8_t* src, ptrdiff_t stride) { CopySquare(dst, src, stride, 16); }
void CopySquare8(uint8_t* dst, const uint8_t* src, ptrdiff_t stride) { CopySquare(dst, src, stride, 8); }

}  // namespace zelk
