/*
 * Turns the six coefficient blocks of one macroblock into plane samples and notes where decoding
 * stopped. Each store or copy works out its block places from the macroblock position and hands
 * them to the kernel table. The transform functions pass all six blocks to one kernel call, while
 * the store functions put or add the values in ctx.blocks block by block. Intra blocks replace the
 * destination samples; residual ones are added to the reference.
 */
#include "reconstruction/macroblock_picture.h"

#include <algorithm>

#include "dsp/block_places.h"

namespace zelk {
namespace {

// Only the padded width is passed on, so keeping my inside the picture is up to the caller.
BlockPlaces PlacesOf(const Planes& dst, const Planes& ref, PictureSize size, int mx, int my) {
  return MacroblockPlaces(dst, ref, size.padded_width, mx, my);
}

}  // namespace

template <class Reader>
void RecordDamage(ReconstructionContext<Reader>& ctx, BlockResult result, int mb, int plane) {
  Reason reason = Reason::kEndOfData;
  // An overrun is tested first, since a result judged from bits beyond the data says nothing about
  // the stream.
  if (!ctx.reader.Overrun()) {
    switch (result) {
      case BlockResult::kDecoded: return;
      case BlockResult::kRunPastRange: reason = Reason::kRunPastRange; break;
      case BlockResult::kLevelAtLastPosition: reason = Reason::kLevelAtLastPosition; break;
      case BlockResult::kLevelTooLarge: reason = Reason::kLevelTooLarge; break;
    }
  }
  if (ctx.damage_reason == Reason::kNone) {
    ctx.damage_reason = reason;
    ctx.damage.macroblock = mb;
    ctx.damage.plane = plane;
    ctx.damage.byte_offset = std::min(ctx.reader.BytePosition(), ctx.reader.size);
  }
}

template <class Reader>
void TransformIntraMacroblock(ReconstructionContext<Reader>& ctx, uint32_t dc_only, const Planes& dst,
                              PictureSize size, int mx, int my) {
  // An intra macroblock has no reference, so dst fills both places. Bit b of dc_only belongs to
  // block b: 0x30 marks the U and V blocks.
  ctx.dsp->transform_put_blocks(ctx.blocks, 6, dc_only, PlacesOf(dst, dst, size, mx, my));
}

template <class Reader>
void TransformResidualMacroblock(ReconstructionContext<Reader>& ctx, uint32_t dc_only, const Planes& cur,
                                 const Planes& ref, PictureSize size, int mx, int my) {
  ctx.dsp->transform_add_blocks(ctx.blocks, 6, dc_only, PlacesOf(cur, ref, size, mx, my));
}

template <class Reader>
void StoreIntraMacroblock(const ReconstructionContext<Reader>& ctx, const Planes& dst, PictureSize size,
                          int mx, int my) {
  const BlockPlaces at = PlacesOf(dst, dst, size, mx, my);
  // The context is const, so the blocks keep their values here; they must be zero again before the
  // next block run.
  for (int b = 0; b < 6; ++b) ctx.dsp->put_block(at.dst[b], at.stride[b], ctx.blocks[b]);
}

template <class Reader>
void StoreResidualMacroblock(const ReconstructionContext<Reader>& ctx, const Planes& cur,
                             const Planes& ref, PictureSize size, int mx, int my) {
  const BlockPlaces at = PlacesOf(cur, ref, size, mx, my);
  // Luma and chroma rows differ in length, so each block brings its own stride, shared by its
  // destination and reference.
  for (int b = 0; b < 6; ++b) ctx.dsp->add_block(at.dst[b], at.ref[b], at.stride[b], ctx.blocks[b]);
}

void CopyMacroblock(const Dsp& dsp, const Planes& cur, const Planes& ref, PictureSize size, int mx,
                    int my) {
  const BlockPlaces at = PlacesOf(cur, ref, size, mx, my);
  // Block 0 is the top-left luma block, so one 16x16 copy from its place covers blocks 0 to 3.
  // Blocks 4 and 5 are U and V, 8x8 each.
  dsp.copy_16x16(at.dst[0], at.ref[0], at.stride[0]);
  dsp.copy_8x8(at.dst[4], at.ref[4], at.stride[4]);
  dsp.copy_8x8(at.dst[5], at.ref[5], at.stride[5]);
}

template void RecordDamage(ReconstructionContext<BitReader>&, BlockResult, int, int);
template void RecordDamage(ReconstructionContext<FastBitReader>&, BlockResult, int, int);
template void TransformIntraMacroblock(ReconstructionContext<BitReader>&, uint32_t, const Planes&,
                                       PictureSize, int, int);
template void TransformIntraMacroblock(ReconstructionContext<FastBitReader>&, uint32_t, const Planes&,
                                       PictureSize, int, int);
template void TransformResidualMacroblock(ReconstructionContext<BitReader>&, uint32_t, const Planes&,
                                          const Planes&, PictureSize, int, int);
template void TransformResidualMacroblock(ReconstructionContext<FastBitReader>&, uint32_t, const Planes&,
                                          const Planes&, PictureSize, int, int);
template void StoreIntraMacroblock(const ReconstructionContext<BitReader>&, const Planes&,
                                   PictureSize, int, int);
template void StoreResidualMacroblock(const ReconstructionContext<BitReader>&, const Planes&,
                                      const Planes&, PictureSize, int, int);

}  // namespace zelk
