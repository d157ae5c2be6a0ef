#include "dsp/convert_rows.h"

#include <cstring>

namespace zelk {
namespace {

// Byte offsets of blue, green and red in a pixel of kBytes bytes; a 4-byte
// pixel has 255 at offset 3.
template <int kBytes, int kBlue, int kRed>
void ConvertRgbRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  for (int i = 0; i < height; ++i) {
    const uint8_t* y = planes.y + i * luma_stride;
    const uint8_t* u = planes.u + (i / 2) * chroma_stride;
    const uint8_t* v = planes.v + (i / 2) * chroma_stride;
    uint8_t* out = rows + i * pitch;
    for (int j = 0; j < width; ++j, out += kBytes) {
      uint8_t bgr[3];
      StoreRgbPixel(y[j], RgbChromaOf(u[j / 2], v[j / 2]), bgr);
      out[kBlue] = bgr[0];
      out[1] = bgr[1];
      out[kRed] = bgr[2];
      if constexpr (kBytes == 4) out[3] = 255;
    }
  }
}

}  // namespace

void ConvertToBgrRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRows<3, 0, 2>(planes, height, width, rows, pitch);
}
void ConvertToRgbRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRows<3, 2, 0>(planes, height, width, rows, pitch);
}
void ConvertToBgraRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRows<4, 0, 2>(planes, height, width, rows, pitch);
}
void ConvertToRgbaRows(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRows<4, 2, 0>(planes, height, width, rows, pitch);
}

void CopyPlaneRows(const uint8_t* src, ptrdiff_t src_stride, int rows, size_t row_bytes, uint8_t* dst,
                   ptrdiff_t dst_pitch) {
  for (int i = 0; i < rows; ++i) std::memcpy(dst + i * dst_pitch, src + i * src_stride, row_bytes);
}

}  // namespace zelk
