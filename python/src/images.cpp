/*
 * Copies planes row by row and turns 8-bit RGB or BGR pixels into 4:2:0 planes. Sources are walked
 * by their strides, while the converted planes are written without padding, so the caller supplies
 * width * height bytes for y and ceil(width / 2) * ceil(height / 2) for each of u and v.
 */
#include "images.h"

#include <cstring>

namespace zelk::python {

void StorePlane(const uint8_t* plane, int stride, int width, int height,
                const ImageTarget& target) {
  for (int i = 0; i < height; ++i) {
    std::memcpy(target.data + target.row_stride * i, plane + static_cast<ptrdiff_t>(stride) * i,
                static_cast<size_t>(width));
  }
}

namespace {

// BT.601 video range in 8-bit fixed point: Y 16..235, U and V 16..240 for
// inputs 0..255 (sums stay within +-2^16 before the shift).
uint8_t Luma(int r, int g, int b) { return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
// Chroma stays an int so that a block can be summed before narrowing. Pure red gives (-9562 >> 8)
// + 128 = 90.
int ChromaU(int r, int g, int b) { return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128; }
int ChromaV(int r, int g, int b) { return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128; }

}  // namespace

void RgbToPlanes(const RgbInput& in, int width, int height, uint8_t* y, uint8_t* u, uint8_t* v) {
  const int red = in.rgb_order ? 0 : 2, blue = in.rgb_order ? 2 : 0;
  const auto pixel = [&](int i, int j) {
    return in.data + in.row_stride * i + in.pixel_stride * j;
  };
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      const uint8_t* p = pixel(i, j);
      y[static_cast<size_t>(i) * width + j] = Luma(p[red], p[1], p[blue]);
    }
  }
  // Rounding up gives an odd edge its own samples: 5x3 pixels make 3x2 samples, the corner one
  // from a single pixel, so count is at least 1.
  const int chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
  for (int ci = 0; ci < chroma_height; ++ci) {
    for (int cj = 0; cj < chroma_width; ++cj) {
      int sum_u = 0, sum_v = 0, count = 0;
      for (int i = 2 * ci; i < 2 * ci + 2 && i < height; ++i) {
        for (int j = 2 * cj; j < 2 * cj + 2 && j < width; ++j) {
          const uint8_t* p = pixel(i, j);
          sum_u += ChromaU(p[red], p[1], p[blue]);
          sum_v += ChromaV(p[red], p[1], p[blue]);
          ++count;
        }
      }
      const size_t at = static_cast<size_t>(ci) * chroma_width + cj;
      // Adding half of count rounds to nearest: a sum of 511 over 4 pixels gives 513 / 4 = 128.
      u[at] = static_cast<uint8_t>((sum_u + count / 2) / count);
      v[at] = static_cast<uint8_t>((sum_v + count / 2) / count);
    }
  }
}

}  // namespace zelk::python
