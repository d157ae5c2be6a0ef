// Macroblock-interleaved pictures (kinds A1 and A3): every macroblock holds
// four luma blocks, then its U block, then its V block. The kinds share the
// macroblock walk and mode bits and differ only in their block syntaxes,
// which `Syntax` supplies:
//   BlockResult Syntax::Intra(int16_t* block, int index, Reader&) const;
//   BlockResult Syntax::Residual(int16_t* block, int index, Reader&) const;
// with index 0..5 the block's place in the macroblock.
#ifndef ZELK_RECONSTRUCTION_MACROBLOCK_PICTURE_H_
#define ZELK_RECONSTRUCTION_MACROBLOCK_PICTURE_H_

#include "reconstruction/reconstruction.h"

namespace zelk {

enum class MacroblockMode { kIntra, kResidual, kCopy };

// Stores the context's six transformed blocks as macroblock (mx, my).
template <class Reader>
void StoreIntraMacroblock(const ReconstructionContext<Reader>& ctx, const Planes& dst, PictureSize size,
                          int mx, int my);
template <class Reader>
void StoreResidualMacroblock(const ReconstructionContext<Reader>& ctx, const Planes& cur,
                             const Planes& ref, PictureSize size, int mx, int my);
void CopyMacroblock(const Dsp& dsp, const Planes& cur, const Planes& ref, PictureSize size, int mx, int my);

// Mode bits of a coded macroblock: "1" intra, "0 1" residual, "0 0" copy.
template <class Reader>
MacroblockMode ReadMacroblockMode(Reader& reader) {
  if (ReadBit(reader)) return MacroblockMode::kIntra;
  return ReadBit(reader) ? MacroblockMode::kResidual : MacroblockMode::kCopy;
}

// Decodes and transforms the six blocks of macroblock `mb`; all six are done
// before any sample is stored, so a damaged macroblock leaves no trace.
template <class Syntax, class Reader>
bool DecodeMacroblockBlocks(ReconstructionContext<Reader>& ctx, const Syntax& syntax,
                            MacroblockMode mode, int mb) {
  for (int b = 0; b < 6; ++b) {
    const BlockResult result = mode == MacroblockMode::kIntra
                                   ? syntax.Intra(ctx.blocks[b], b, ctx.reader)
                                   : syntax.Residual(ctx.blocks[b], b, ctx.reader);
    if (CheckDamage(ctx, result, mb, b < 4 ? 0 : b - 3)) return false;
  }
  // All six at once, so that a kernel can transform blocks side by side.
  ctx.dsp->inverse_dct_blocks(ctx.blocks[0], 6);
  return true;
}

template <class Syntax, class Reader>
bool ReconstructIntraMacroblocks(ReconstructionContext<Reader>& ctx, const Planes& dst, PictureSize size,
                                 const Syntax& syntax) {
  for (int my = 0, mb = 0; my < size.rows(); ++my) {
    for (int mx = 0; mx < size.columns(); ++mx, ++mb) {
      if (!DecodeMacroblockBlocks(ctx, syntax, MacroblockMode::kIntra, mb)) return false;
      StoreIntraMacroblock(ctx, dst, size, mx, my);
    }
  }
  return true;
}

// A coded macroblock that the mode bits turn into a copy gets map byte 0, so
// the deblocking filter treats it as not coded.
template <class Syntax, class Reader>
bool ReconstructDeltaMacroblocks(ReconstructionContext<Reader>& ctx, const Planes& cur, const Planes& ref,
                                 std::span<uint8_t> map, PictureSize size, const Syntax& syntax) {
  for (int my = 0, mb = 0; my < size.rows(); ++my) {
    for (int mx = 0; mx < size.columns(); ++mx, ++mb) {
      MacroblockMode mode = MacroblockMode::kCopy;
      if (map[mb] != 0) {
        mode = ReadMacroblockMode(ctx.reader);
        if (CheckDamage(ctx, BlockResult::kDecoded, mb, 0)) return false;
      }
      switch (mode) {
        case MacroblockMode::kCopy:
          map[mb] = 0;
          CopyMacroblock(*ctx.dsp, cur, ref, size, mx, my);
          break;
        case MacroblockMode::kIntra:
          if (!DecodeMacroblockBlocks(ctx, syntax, mode, mb)) return false;
          StoreIntraMacroblock(ctx, cur, size, mx, my);
          break;
        case MacroblockMode::kResidual:
          if (!DecodeMacroblockBlocks(ctx, syntax, mode, mb)) return false;
          StoreResidualMacroblock(ctx, cur, ref, size, mx, my);
          break;
      }
    }
  }
  return true;
}

}  // namespace zelk

#endif  // ZELK_RECONSTRUCTION_MACROBLOCK_PICTURE_H_
