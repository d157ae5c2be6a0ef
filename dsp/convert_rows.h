// Output converters that write rows at any pitch: RGB in four byte orders,
// and the picture's own planes (I420). A negative pitch writes the picture
// bottom row first (the first row pointer is then the last in memory).
#ifndef ZELK_DSP_CONVERT_ROWS_H_
#define ZELK_DSP_CONVERT_ROWS_H_

#include <cstddef>
#include <cstdint>

#include "dsp/convert.h"

namespace zelk {

// One pixel of kBytes (3 or 4) bytes: blue, green, red, or red, green,
// blue when kRedFirst; a 4-byte pixel ends with 255.
template <int kBytes, bool kRedFirst>
inline void StoreRgbPixelAs(uint8_t y, const RgbChroma& c, uint8_t* out) {
  uint8_t bgr[3];
  StoreRgbPixel(y, c, bgr);
  out[kRedFirst ? 2 : 0] = bgr[0];
  out[1] = bgr[1];
  out[kRedFirst ? 0 : 2] = bgr[2];
  if constexpr (kBytes == 4) out[3] = 255;
}

// Picture row i of W pixels goes to rows + i * pitch. Each pixel is the
// RGB value ConvertToRgb24 gives, in the format's byte order; the 4-byte
// formats end each pixel with 255.
using ConvertRowsFn = void (*)(const ConstPlanes& planes, int height, int width, uint8_t* rows,
                               ptrdiff_t pitch);
void ConvertToBgrRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
void ConvertToRgbRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
void ConvertToBgraRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
void ConvertToRgbaRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);

// `rows` rows of `row_bytes` samples from a plane of stride `src_stride`.
void CopyPlaneRows(const uint8_t* src, ptrdiff_t src_stride, int rows, size_t row_bytes, uint8_t* dst,
                   ptrdiff_t dst_pitch);

}  // namespace zelk

#endif  // ZELK_DSP_CONVERT_ROWS_H_
