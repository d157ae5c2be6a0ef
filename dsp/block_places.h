// Where the blocks of one transforming store go.
#ifndef ZELK_DSP_BLOCK_PLACES_H_
#define ZELK_DSP_BLOCK_PLACES_H_

#include <cstddef>
#include <cstdint>

#include "dsp/planes.h"

namespace zelk {

// Block b's samples at dst[b], rows stride[b] apart; an adding store reads
// block b's reference samples at ref[b], with the same stride.
struct BlockPlaces {
  uint8_t* dst[6];
  const uint8_t* ref[6];
  ptrdiff_t stride[6];
};

// Where the blocks of macroblock (mx, my) start in planes of this padded
// width: its four luma blocks (top-left, top-right, bottom-left,
// bottom-right) in the luma plane, its U and V block in the chroma planes.
struct MacroblockOffsets {
  ptrdiff_t luma[4];
  ptrdiff_t chroma;
};

inline MacroblockOffsets MacroblockOffsetsOf(int padded_width, int mx, int my) {
  const ptrdiff_t ls = padded_width;
  const ptrdiff_t top = 16 * my * ls + 16 * mx;
  return {{top, top + 8, top + 8 * ls, top + 8 * ls + 8}, 8 * my * (ls / 2) + 8 * mx};
}

// The six blocks of macroblock (mx, my) in `dst`, over the same places in
// `ref`: the four luma blocks, then U, then V.
inline BlockPlaces MacroblockPlaces(const Planes& dst, const Planes& ref, int padded_width, int mx, int my) {
  const MacroblockOffsets at = MacroblockOffsetsOf(padded_width, mx, my);
  BlockPlaces places;
  for (int b = 0; b < 4; ++b) {
    places.dst[b] = dst.y + at.luma[b];
    places.ref[b] = ref.y + at.luma[b];
    places.stride[b] = padded_width;
  }
  places.dst[4] = dst.u + at.chroma;
  places.ref[4] = ref.u + at.chroma;
  places.dst[5] = dst.v + at.chroma;
  places.ref[5] = ref.v + at.chroma;
  places.stride[4] = places.stride[5] = padded_width / 2;
  return places;
}

}  // namespace zelk

#endif  // ZELK_DSP_BLOCK_PLACES_H_
