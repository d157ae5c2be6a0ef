// Macroblock-interleaved pictures (kinds A1 and A3): every macroblock holds
// four luma blocks, then its U block, then its V block. The kinds share the
// macroblock walk and mode bits and differ only in their block syntaxes,
// which `Syntax` supplies as block runs over a macroblock's six blocks
// (block_run.h):
//   BlockRun Syntax::Intra(CoefficientBlocks blocks, Reader&) const;
//   BlockRun Syntax::Residual(CoefficientBlocks blocks, Reader&) const;
#ifndef ZELK_RECONSTRUCTION_MACROBLOCK_PICTURE_H_
#define ZELK_RECONSTRUCTION_MACROBLOCK_PICTURE_H_

#include <algorithm>

#include "reconstruction/macroblock_store.h"  // PlaneModes
#include "reconstruction/reconstruction.h"

namespace zelk {

enum class MacroblockMode { kIntra, kResidual, kCopy };

// Mode bits of a coded macroblock: "1" intra, "0 1" residual, "0 0" copy.
template <class Reader>
MacroblockMode ReadMacroblockMode(Reader& reader) {
  if (ReadBit(reader)) return MacroblockMode::kIntra;
  return ReadBit(reader) ? MacroblockMode::kResidual : MacroblockMode::kCopy;
}

// Decodes the six blocks of macroblock `mb` and says which are DC-only; all
// six are decoded before any sample is stored, so a damaged macroblock
// leaves no trace (and its blocks are cleared again).
template <class Syntax, class Reader, class Sink>
bool DecodeMacroblockBlocks(ReconstructionContext<Reader, Sink>& ctx, const Syntax& syntax, MacroblockMode mode,
                            int mb, uint32_t& dc_only) {
  const BlockRun run = mode == MacroblockMode::kIntra ? syntax.Intra(ctx.blocks, ctx.reader)
                                                      : syntax.Residual(ctx.blocks, ctx.reader);
  if (run.stop() < 6) [[unlikely]] {
    RecordDamage(ctx, run.result(), mb, run.stop() < 4 ? 0 : run.stop() - 3);
    std::fill_n(ctx.blocks[0], 6 * 64, int16_t{0});
    return false;
  }
  dc_only = run.dc_only();
  return true;
}

template <class Syntax, class Reader, class Sink>
bool ReconstructIntraMacroblocks(ReconstructionContext<Reader, Sink>& ctx, const Planes& dst, PictureSize size,
                                 const Syntax& syntax) {
  for (int my = 0, mb = 0; my < size.rows(); ++my) {
    for (int mx = 0; mx < size.columns(); ++mx, ++mb) {
      uint32_t dc_only = 0;
      if (!DecodeMacroblockBlocks(ctx, syntax, MacroblockMode::kIntra, mb, dc_only)) return false;
      ctx.sink.Macroblock(ctx.blocks, dc_only, kAllIntra, dst, dst, size.padded_width, mx, my);
    }
  }
  return true;
}

// A coded macroblock that the mode bits turn into a copy gets map byte 0, so
// the deblocking filter treats it as not coded.
template <class Syntax, class Reader, class Sink>
bool ReconstructDeltaMacroblocks(ReconstructionContext<Reader, Sink>& ctx, const Planes& cur, const Planes& ref,
                                 std::span<uint8_t> map, PictureSize size, const Syntax& syntax) {
  for (int my = 0, mb = 0; my < size.rows(); ++my) {
    for (int mx = 0; mx < size.columns(); ++mx, ++mb) {
      MacroblockMode mode = MacroblockMode::kCopy;
      uint32_t dc_only = 0;
      if (map[mb] != 0) {
        mode = ReadMacroblockMode(ctx.reader);
        if (CheckDamage(ctx, BlockResult::kDecoded, mb, 0)) return false;
      }
      switch (mode) {
        case MacroblockMode::kCopy:
          map[mb] = 0;
          ctx.sink.Copy(cur, ref, size.padded_width, mx, my);
          break;
        case MacroblockMode::kIntra:
          if (!DecodeMacroblockBlocks(ctx, syntax, mode, mb, dc_only)) return false;
          ctx.sink.Macroblock(ctx.blocks, dc_only, kAllIntra, cur, ref, size.padded_width, mx, my);
          break;
        case MacroblockMode::kResidual:
          if (!DecodeMacroblockBlocks(ctx, syntax, mode, mb, dc_only)) return false;
          ctx.sink.Macroblock(ctx.blocks, dc_only, kAllResidual, cur, ref, size.padded_width, mx, my);
          break;
      }
    }
  }
  return true;
}

}  // namespace zelk

#endif  // ZELK_RECONSTRUCTION_MACROBLOCK_PICTURE_H_
