// Image layouts the library's output formats do not give directly, built
// from the bytes they do give, and the encoder's input conversion.
#ifndef ZELK_PYTHON_IMAGES_H_
#define ZELK_PYTHON_IMAGES_H_

#include <cstddef>
#include <cstdint>

#include "buffers.h"
#include "zelk/decoder.h"

namespace zelk::python {

// The library's bottom-up BGR image of a width x height picture into
// `target` top-down in an RGB-family layout (bgr, rgb, bgra, rgba; alpha
// 255).
void StoreRgbImage(const uint8_t* bottom_up_bgr, int width, int height, Output output,
                   const ImageTarget& target);

// The library's packed image (byte order per the header's layout byte) into
// `target` in `output`'s order: packed keeps it, yuy2 and uyvy swap each
// byte pair when the header names the other order.
void StorePackedImage(const uint8_t* packed, int width, int height, uint8_t layout,
                      Output output, const ImageTarget& target);

// One plane, cropped to width x height samples, into `target`.
void StorePlane(const uint8_t* plane, int stride, int width, int height,
                const ImageTarget& target);

// An 8-bit BGR (or RGB) image to 4:2:0 planes, ITU-R BT.601 video range,
// each chroma sample the mean of its 2x2 pixels (fewer at odd edges).
struct RgbInput {
  const uint8_t* data = nullptr;
  ptrdiff_t row_stride = 0;
  ptrdiff_t pixel_stride = 3;
  bool rgb_order = false;  // red first
};
void RgbToPlanes(const RgbInput& input, int width, int height, uint8_t* y, uint8_t* u, uint8_t* v);

}  // namespace zelk::python

#endif  // ZELK_PYTHON_IMAGES_H_
