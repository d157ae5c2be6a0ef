#include "reconstruction/macroblock_picture.h"

#include <algorithm>

#include "dsp/block_store.h"

namespace zelk {
namespace {

// Offsets of macroblock (mx, my) and of its four luma blocks.
struct MacroblockPlace {
  ptrdiff_t luma[4];
  ptrdiff_t chroma;
  ptrdiff_t luma_stride;
  ptrdiff_t chroma_stride;
};

MacroblockPlace PlaceOf(PictureSize size, int mx, int my) {
  const ptrdiff_t ls = size.padded_width;
  const ptrdiff_t cs = size.padded_width / 2;
  const ptrdiff_t top = 16 * my * ls + 16 * mx;
  return {{top, top + 8, top + 8 * ls, top + 8 * ls + 8}, 8 * my * cs + 8 * mx, ls, cs};
}

// The six blocks' places in macroblock (mx, my) of `dst`, and of `ref`.
BlockPlaces PlacesOf(const Planes& dst, const Planes& ref, PictureSize size, int mx, int my) {
  const ptrdiff_t ls = size.padded_width;
  const ptrdiff_t cs = size.padded_width / 2;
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

}  // namespace

template <class Reader>
void RecordDamage(ReconstructionContext<Reader>& ctx, BlockResult result, int mb, int plane) {
  Reason reason = Reason::kEndOfData;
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
  const MacroblockPlace at = PlaceOf(size, mx, my);
  for (int b = 0; b < 4; ++b) ctx.dsp->put_block(dst.y + at.luma[b], at.luma_stride, ctx.blocks[b]);
  ctx.dsp->put_block(dst.u + at.chroma, at.chroma_stride, ctx.blocks[4]);
  ctx.dsp->put_block(dst.v + at.chroma, at.chroma_stride, ctx.blocks[5]);
}

template <class Reader>
void StoreResidualMacroblock(const ReconstructionContext<Reader>& ctx, const Planes& cur,
                             const Planes& ref, PictureSize size, int mx, int my) {
  const MacroblockPlace at = PlaceOf(size, mx, my);
  for (int b = 0; b < 4; ++b) {
    ctx.dsp->add_block(cur.y + at.luma[b], ref.y + at.luma[b], at.luma_stride, ctx.blocks[b]);
  }
  ctx.dsp->add_block(cur.u + at.chroma, ref.u + at.chroma, at.chroma_stride, ctx.blocks[4]);
  ctx.dsp->add_block(cur.v + at.chroma, ref.v + at.chroma, at.chroma_stride, ctx.blocks[5]);
}

void CopyMacroblock(const Dsp& dsp, const Planes& cur, const Planes& ref, PictureSize size, int mx,
                    int my) {
  const MacroblockPlace at = PlaceOf(size, mx, my);
  dsp.copy_16x16(cur.y + at.luma[0], ref.y + at.luma[0], at.luma_stride);
  dsp.copy_8x8(cur.u + at.chroma, ref.u + at.chroma, at.chroma_stride);
  dsp.copy_8x8(cur.v + at.chroma, ref.v + at.chroma, at.chroma_stride);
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
