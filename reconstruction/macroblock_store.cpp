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

void CopyMacroblock(const Dsp& dsp, const Planes& cur, const Planes& ref, int padded_width, int mx, int my) {
  const BlockPlaces at = MacroblockPlaces(cur, ref, padded_width, mx, my);
  dsp.copy_16x16(at.dst[0], at.ref[0], at.stride[0]);
  dsp.copy_8x8(at.dst[4], at.ref[4], at.stride[4]);
  dsp.copy_8x8(at.dst[5], at.ref[5], at.stride[5]);
}

}  // namespace zelk
