/*
 * Turns a plane set into an output image one sample at a time. Both packed 4:2:2 writers run the
 * same loop and differ only in the byte order passed to it; the RGB path has its own loop with
 * fixed-point weights. No state is kept between calls, and the caller must supply PackedImageSize
 * or RgbImageSize bytes of output.
 */
#include "output/convert.h"

#include "reconstruction/sample_store.h"

namespace zelk {
namespace {

// Byte offsets of Y0, U, Y1, V within a 4-byte group.
struct PackedOrder {
  int y0, u, y1, v;
};
constexpr PackedOrder kYuy2 = {0, 1, 2, 3};
constexpr PackedOrder kUyvy = {1, 0, 3, 2};

size_t ConvertToPacked(const ConstPlanes& planes, int height, int width, uint8_t* output,
                       PackedOrder order) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  uint8_t* out = output;
  for (int i = 0; i < height; ++i) {
    const uint8_t* y = planes.y + i * luma_stride;
    const uint8_t* u = planes.u + (i / 2) * chroma_stride;
    const uint8_t* v = planes.v + (i / 2) * chroma_stride;
    // Width 5 runs j = 0, 2, 4: three groups, 12 bytes, the last one reading y[5].
    for (int j = 0; j < width; j += 2, out += 4) {
      out[order.y0] = y[j];
      out[order.u] = u[j / 2];
      out[order.y1] = y[j + 1];
      out[order.v] = v[j / 2];
    }
  }
  return static_cast<size_t>(out - output);
}

}  // namespace

size_t ConvertToYuy2(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  return ConvertToPacked(planes, height, width, output, kYuy2);
}

size_t ConvertToUyvy(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  return ConvertToPacked(planes, height, width, output, kUyvy);
}

// The AVX2 and SSSE3 converters derive their split constants from these weights and this shift, so
// a change here must be carried into both.
void ConvertToRgb24(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  const ptrdiff_t row_bytes = 3 * ptrdiff_t{width};
  for (int i = 0; i < height; ++i) {
    const uint8_t* y = planes.y + i * luma_stride;
    const uint8_t* u = planes.u + (i / 2) * chroma_stride;
    const uint8_t* v = planes.v + (i / 2) * chroma_stride;
    // With height 480, row 0 lands at 479 * row_bytes and row 479 at 0, with no padding between
    // rows.
    uint8_t* out = output + (height - 1 - i) * row_bytes;
    for (int j = 0; j < width; ++j, out += 3) {
      // L is at most 4768 * 239; the sums stay far inside int32, and the
      // shifted values lie in -277..534, inside the clamp table.
      const int l = 4768 * (y[j] - 16);
      const int cu = u[j / 2] - 128;
      const int cv = v[j / 2] - 128;
      // Neutral chroma (128) leaves l alone: y = 235 gives 4768 * 219 = 1044192, which the shift
      // truncates to 254.
      out[0] = ClampSample((l + 8261 * cu) >> 12);
      out[1] = ClampSample((l - 1605 * cu - 3330 * cv) >> 12);
      out[2] = ClampSample((l + 6537 * cv) >> 12);
    }
  }
}

}  // namespace zelk
