// The three planes of one 4:2:0 plane set: Y rows of the padded width,
// U and V rows of half of it, each plane's rows without gaps.
#ifndef ZELK_DSP_PLANES_H_
#define ZELK_DSP_PLANES_H_

#include <cstdint>

namespace zelk {

struct Planes {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
};

// Read-only plane set with its padded width.
struct ConstPlanes {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int padded_width = 0;
};

}  // namespace zelk

#endif  // ZELK_DSP_PLANES_H_
