// Copies of planes and the encoder's input conversion.
#ifndef ZELK_PYTHON_IMAGES_H_
#define ZELK_PYTHON_IMAGES_H_

#include <cstddef>
#include <cstdint>

#include "buffers.h"
#include "zelk/decoder.h"

namespace zelk::python {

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
