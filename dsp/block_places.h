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

// The six blocks of macroblock (mx, my) in `dst`, over the same places in
// `ref`: luma top-left, top-right, bottom-left, bottom-right, then U, then V.
inline BlockPlaces MacroblockPlaces(const Planes& dst, const Planes& ref, int padded_width, int mx, int my) {
  const ptrdiff_t ls = padded_width;
  const ptrdiff_t cs = padded_width / 2;
  const ptrdiff_t luma = 16 * my * ls + 16 * mx;
  const ptrdiff_t chroma = 8 * my * cs + 8 * mx;
  BlockPlaces places;
  for (int b = 0; b < 4; ++b) {
    const ptrdiff_t at = luma + (b / 2) * 8 * ls + (b % 2) * 8;
    places.dst[b] = dst.y + at;
    places.ref[b] = ref.y + at;
    places.stride[b] = ls;
  }
  places.dst[4] = dst.u + chroma;
  places.ref[4] = ref.u + chroma;
  places.dst[5] = dst.v + chroma;
  places.ref[5] = ref.v + chroma;
  places.stride[4] = places.stride[5] = cs;
  return places;
}

}  // namespace zelk

#endif  // ZELK_DSP_BLOCK_PLACES_H_
