// Output conversion of a plane set into packed 4:2:2 YUV (YUY2 or UYVY
// byte order) or bottom-up 24-bit BGR. Each chroma pair serves a 2x2 group
// of pixels; chroma is never interpolated.
#ifndef ZELK_DSP_CONVERT_H_
#define ZELK_DSP_CONVERT_H_

#include <cstddef>
#include <cstdint>

#include "dsp/clamp.h"
#include "dsp/planes.h"

namespace zelk {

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

// The chroma terms of one chroma pair, shared by its 2x2 pixels.
struct RgbChroma {
  int blue, green, red;
};
inline RgbChroma RgbChromaOf(uint8_t u, uint8_t v) {
  const int cu = u - 128, cv = v - 128;
  return {8261 * cu, -1605 * cu - 3330 * cv, 6537 * cv};
}
// L is at most 4768 * 239; the sums stay far inside int32, and the shifted
// values lie in -277..534, inside the clamp table.
inline void StoreRgbPixel(uint8_t y, const RgbChroma& c, uint8_t* out) {
  const int l = 4768 * (y - 16);
  out[0] = ClampSample((l + c.blue) >> 12);
  out[1] = ClampSample((l + c.green) >> 12);
  out[2] = ClampSample((l + c.red) >> 12);
}

// The walks behind the converters above, for kernel tables and tests: the
// general walks take every size; the fast walks need H and W multiples of
// 16 and give the same bytes.
size_t ConvertToYuy2General(const ConstPlanes& planes, int height, int width, uint8_t* output);
size_t ConvertToUyvyGeneral(const ConstPlanes& planes, int height, int width, uint8_t* output);
void ConvertToRgb24General(const ConstPlanes& planes, int height, int width, uint8_t* output);
size_t ConvertToYuy2Fast(const ConstPlanes& planes, int height, int width, uint8_t* output);
size_t ConvertToUyvyFast(const ConstPlanes& planes, int height, int width, uint8_t* output);
void ConvertToRgb24Fast(const ConstPlanes& planes, int height, int width, uint8_t* output);

inline bool TakesFastWalk(int height, int width) { return height % 16 == 0 && width % 16 == 0; }

}  // namespace zelk

#endif  // ZELK_DSP_CONVERT_H_
