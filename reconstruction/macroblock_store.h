// Rebuilt samples of whole macroblocks into planes, through the kernel
// table: the decoder's interleaved kinds store every coded macroblock this
// way, and the encoder rebuilds its pictures with the same calls, so the
// planes it predicts from are the ones every decoder holds.
#ifndef ZELK_RECONSTRUCTION_MACROBLOCK_STORE_H_
#define ZELK_RECONSTRUCTION_MACROBLOCK_STORE_H_

#include <array>
#include <cstdint>

#include "coefficients/block_run.h"
#include "dsp/block_places.h"
#include "dsp/dsp.h"
#include "dsp/planes.h"

namespace zelk {

// Per plane (Y, U, V): intra blocks are stored, residual blocks added to the
// reference samples.
using PlaneModes = std::array<bool, 3>;
inline constexpr PlaneModes kAllIntra = {true, true, true};
inline constexpr PlaneModes kAllResidual = {false, false, false};

// A macroblock whose planes mix intra and residual blocks (kind A0), one
// store per plane.
void StoreMixedMacroblock(const Dsp& dsp, CoefficientBlocks blocks, uint32_t dc_only, const PlaneModes& intra,
                          const BlockPlaces& at);

// Transforms the six dequantised blocks (four luma blocks, then U, then V)
// and stores them as macroblock (mx, my) of `cur`, residual planes over the
// same places of `ref`. Leaves the blocks zero. Bit b of `dc_only` may be
// set only where block b holds nothing but its first coefficient.
inline void StoreMacroblock(const Dsp& dsp, CoefficientBlocks blocks, uint32_t dc_only, const PlaneModes& intra,
                            const Planes& cur, const Planes& ref, int padded_width, int mx, int my) {
  const BlockPlaces at = MacroblockPlaces(cur, ref, padded_width, mx, my);
  if (intra == kAllIntra) {
    dsp.transform_put_blocks(blocks, 6, dc_only, at);
  } else if (intra == kAllResidual) {
    dsp.transform_add_blocks(blocks, 6, dc_only, at);
  } else {
    StoreMixedMacroblock(dsp, blocks, dc_only, intra, at);
  }
}

// Macroblock (mx, my) of `ref` copied unchanged into `cur`.
void CopyMacroblock(const Dsp& dsp, const Planes& cur, const Planes& ref, int padded_width, int mx, int my);

}  // namespace zelk

#endif  // ZELK_RECONSTRUCTION_MACROBLOCK_STORE_H_
