// Output conversion of a plane set into packed 4:2:2 YUV (YUY2 or UYVY
// byte order) or bottom-up 24-bit BGR. Each chroma pair serves a 2x2 group
// of pixels; chroma is never interpolated.
#ifndef ZELK_OUTPUT_CONVERT_H_
#define ZELK_OUTPUT_CONVERT_H_

#include <cstddef>
#include <cstdint>

namespace zelk {

// Read-only plane set: Y rows of `padded_width` samples, U and V rows of
// padded_width / 2.
struct ConstPlanes {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int padded_width = 0;
};

// Bytes the packed image of an H x W picture takes: 4 * ceil(W / 2) * H.
inline size_t PackedImageSize(int height, int width) {
  return 4 * ((static_cast<size_t>(width) + 1) / 2) * static_cast<size_t>(height);
}
inline size_t RgbImageSize(int height, int width) {
  return 3 * static_cast<size_t>(width) * static_cast<size_t>(height);
}

// Rows of ceil(W / 2) four-byte groups, top row first. For an odd width the
// last group's second luma sample is plane column W, which lies inside the
// padded width. Both return the bytes written.
size_t ConvertToYuy2(const ConstPlanes& planes, int height, int width, uint8_t* output);
size_t ConvertToUyvy(const ConstPlanes& planes, int height, int width, uint8_t* output);

// Blue, green, red per pixel, BT.601 video range in 12-bit fixed point;
// picture row i is output row H - 1 - i.
void ConvertToRgb24(const ConstPlanes& planes, int height, int width, uint8_t* output);

}  // namespace zelk

#endif  // ZELK_OUTPUT_CONVERT_H_
