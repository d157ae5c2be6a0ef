/*
 * Converts planes to packed 3- or 4-byte pixels one at a time, for all sizes, and copies single
 * planes row by row; the four named converters only pick the byte count and channel order of one
 * shared template.
 */
#include "dsp/convert_rows.h"

#include <cstring>

namespace zelk {
namespace {

// `rows` addresses picture row 0 and `pitch` is signed, so a negative pitch writes the picture
// bottom-up.
template <int kBytes, bool kRedFirst>
void ConvertRgbRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  for (int i = 0; i < height; ++i) {
    const uint8_t* y = planes.y + i * luma_stride;
    // Two rows share a chroma row: rows 4 and 5 both read chroma row 2.
    const uint8_t* u = planes.u + (i / 2) * chroma_stride;
    const uint8_t* v = planes.v + (i / 2) * chroma_stride;
    uint8_t* out = rows + i * pitch;
    for (int j = 0; j < width; ++j, out += kBytes) {
      StoreRgbPixelAs<kBytes, kRedFirst>(y[j], RgbChromaOf(u[j / 2], v[j / 2]), out);
    }
  }
}

}  // namespace

void ConvertToBgrRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRows<3, false>(planes, height, width, rows, pitch);
}
void ConvertToRgbRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRows<3, true>(planes, height, width, rows, pitch);
}
void ConvertToBgraRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRows<4, false>(planes, height, width, rows, pitch);
}
void ConvertToRgbaRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRows<4, true>(planes, height, width, rows, pitch);
}

void CopyPlaneRows(const uint8_t* src, ptrdiff_t src_stride, int rows, size_t row_bytes, uint8_t* dst,
                   ptrdiff_t dst_pitch) {
  // A picture of no columns has no planes (null pointers) but may have rows.
  if (row_bytes == 0) return;
  // Bytes between row_bytes and the pitch stay untouched in dst; source and destination rows must
  // not overlap, as memcpy requires.
  for (int i = 0; i < rows; ++i) std::memcpy(dst + i * dst_pitch, src + i * src_stride, row_bytes);
}

}  // namespace zelk
