#include "reconstruction/macroblock_store.h"

namespace zelk {

void StoreMixedMacroblock(const Dsp& dsp, CoefficientBlocks blocks, uint32_t dc_only, const PlaneModes& intra,
                          const BlockPlaces& at) {
  constexpr struct {
    int first, count;
  } kPlaneBlocks[3] = {{0, 4}, {4, 1}, {5, 1}};
  for (int p = 0; p < 3; ++p) {
    const int first = kPlaneBlocks[p].first, count = kPlaneBlocks[p].count;
    BlockPlaces part;
    for (int b = 0; b < count; ++b) {
      part.dst[b] = at.dst[first + b];
      part.ref[b] = at.ref[first + b];
      part.stride[b] = at.stride[first + b];
    }
    const uint32_t part_dc_only = (dc_only >> first) & ((1u << count) - 1);
    (intra[p] ? dsp.transform_put_blocks : dsp.transform_add_blocks)(blocks + first, count, part_dc_only, part);
  }
}

// From the offsets rather than from MacroblockPlaces: GCC builds those
// pointers pairwise in a vector through the stack, and the load of each
// pair waits for its two stores (a store-forwarding stall that cost delta
// pictures of mostly copied macroblocks a third of their speed).
void CopyMacroblock(const Dsp& dsp, const Planes& cur, const Planes& ref, int padded_width, int mx, int my) {
  const MacroblockOffsets at = MacroblockOffsetsOf(padded_width, mx, my);
  dsp.copy_16x16(cur.y + at.luma[0], ref.y + at.luma[0], padded_width);
  dsp.copy_8x8(cur.u + at.chroma, ref.u + at.chroma, padded_width / 2);
  dsp.copy_8x8(cur.v + at.chroma, ref.v + at.chroma, padded_width / 2);
}

}  // namespace zelk
