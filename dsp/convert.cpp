/*
 * Turns planar pictures with chroma halved in both directions into packed YUY2, UYVY or 24-bit
 * RGB. Each format has a general walk that also covers odd sizes and a fast walk that works in
 * whole pixel groups; the entry points at the end choose between them through TakesFastWalk. The
 * packed formats are written top row first and return the bytes written, while RGB is written
 * bottom row first.
 */
#include "dsp/convert.h"

namespace zelk {
namespace {

// Byte offsets of Y0, U, Y1, V within a 4-byte group.
struct PackedOrder {
  int y0, u, y1, v;
};
constexpr PackedOrder kYuy2 = {0, 1, 2, 3};
// Each value is a destination offset, so these put U at byte 0, Y0 at 1, V at 2 and Y1 at 3.
constexpr PackedOrder kUyvy = {1, 0, 3, 2};

size_t PackedGeneral(const ConstPlanes& planes, int height, int width, uint8_t* output,
                     PackedOrder order) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  uint8_t* out = output;
  for (int i = 0; i < height; ++i) {
    const uint8_t* y = planes.y + i * luma_stride;
    // Two picture rows share a chroma row: rows 4 and 5 both read chroma row 2.
    const uint8_t* u = planes.u + (i / 2) * chroma_stride;
    const uint8_t* v = planes.v + (i / 2) * chroma_stride;
    // An odd width still ends in a full group, whose Y1 comes from the luma column just past the
    // picture. Width 5 gives three groups, 12 bytes a row, the last holding y[4] and y[5].
    for (int j = 0; j < width; j += 2, out += 4) {
      out[order.y0] = y[j];
      out[order.u] = u[j / 2];
      out[order.y1] = y[j + 1];
      out[order.v] = v[j / 2];
    }
  }
  return static_cast<size_t>(out - output);
}

// Whole rows of whole groups: one chroma pair per group, no bound tests.
template <PackedOrder order>
size_t PackedFast(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  // Rounds down, so the width must be even: width 5 would give two groups and lose the last
  // column.
  const int groups = width / 2;
  uint8_t* out = output;
  for (int i = 0; i < height; ++i) {
    const uint8_t* y = planes.y + i * luma_stride;
    const uint8_t* u = planes.u + (i / 2) * chroma_stride;
    const uint8_t* v = planes.v + (i / 2) * chroma_stride;
    for (int g = 0; g < groups; ++g, y += 2, out += 4) {
      out[order.y0] = y[0];
      out[order.u] = u[g];
      out[order.y1] = y[1];
      out[order.v] = v[g];
    }
  }
  return static_cast<size_t>(out - output);
}

}  // namespace

size_t ConvertToYuy2General(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  return PackedGeneral(planes, height, width, output, kYuy2);
}

size_t ConvertToUyvyGeneral(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  return PackedGeneral(planes, height, width, output, kUyvy);
}

size_t ConvertToYuy2Fast(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  return PackedFast<kYuy2>(planes, height, width, output);
}

size_t ConvertToUyvyFast(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  return PackedFast<kUyvy>(planes, height, width, output);
}

void ConvertToRgb24General(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  // Rows are packed without alignment padding, so width 5 takes 15 bytes; widening before the
  // multiplication keeps large offsets out of int.
  const ptrdiff_t row_bytes = 3 * ptrdiff_t{width};
  for (int i = 0; i < height; ++i) {
    const uint8_t* y = planes.y + i * luma_stride;
    const uint8_t* u = planes.u + (i / 2) * chroma_stride;
    const uint8_t* v = planes.v + (i / 2) * chroma_stride;
    uint8_t* out = output + (height - 1 - i) * row_bytes;
    // Chroma is looked up per pixel, so an odd last column needs no partner.
    for (int j = 0; j < width; ++j, out += 3) StoreRgbPixel(y[j], RgbChromaOf(u[j / 2], v[j / 2]), out);
  }
}

// 2x2 pixel groups: the chroma terms once per group, picture rows i and
// i + 1 written to output rows H - 1 - i and H - 2 - i together.
void ConvertToRgb24Fast(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  const ptrdiff_t row_bytes = 3 * ptrdiff_t{width};
  for (int i = 0; i < height; i += 2) {
    const uint8_t* top = planes.y + i * luma_stride;
    const uint8_t* bottom = top + luma_stride;
    const uint8_t* u = planes.u + (i / 2) * chroma_stride;
    const uint8_t* v = planes.v + (i / 2) * chroma_stride;
    uint8_t* out_top = output + (height - 1 - i) * row_bytes;
    // The lower picture row goes one output row earlier. With height 4 and width 6, i = 0 writes
    // at offsets 54 and 36, i = 2 at 18 and 0. Height must be even, since an odd last row would
    // put this pointer before the output.
    uint8_t* out_bottom = out_top - row_bytes;
    for (int g = 0; g < width / 2; ++g) {
      const RgbChroma c = RgbChromaOf(u[g], v[g]);
      StoreRgbPixel(top[2 * g], c, out_top + 6 * g);
      StoreRgbPixel(top[2 * g + 1], c, out_top + 6 * g + 3);
      StoreRgbPixel(bottom[2 * g], c, out_bottom + 6 * g);
      StoreRgbPixel(bottom[2 * g + 1], c, out_bottom + 6 * g + 3);
    }
  }
}

size_t ConvertToYuy2(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  // For even sizes both walks write the same bytes, so there the choice affects only speed.
  return TakesFastWalk(height, width) ? ConvertToYuy2Fast(planes, height, width, output)
                                      : ConvertToYuy2General(planes, height, width, output);
}

size_t ConvertToUyvy(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  return TakesFastWalk(height, width) ? ConvertToUyvyFast(planes, height, width, output)
                                      : ConvertToUyvyGeneral(planes, height, width, output);
}

void ConvertToRgb24(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  if (TakesFastWalk(height, width)) {
    ConvertToRgb24Fast(planes, height, width, output);
  } else {
    ConvertToRgb24General(planes, height, width, output);
  }
}

}  // namespace zelk
