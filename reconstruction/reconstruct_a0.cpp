// Kind A0 codes a picture plane by plane: the luma pass (four blocks per
// macroblock), then the U pass and the V pass (one block per macroblock).
// In a delta picture every coded macroblock carries one mode bit per plane.
#include "coefficients/block_syntax_a3a0.h"
#include "reconstruction/reconstruction.h"
#include "reconstruction/sample_store.h"

namespace zelk {
namespace {

constexpr int kLumaPlane = 0;

// Decodes, transforms and stores one block at `dst`; with `ref` the block is
// a residual added to the reference samples.
template <class Reader>
bool ReconstructBlockA0(ReconstructionContext<Reader>& ctx, uint8_t* dst, const uint8_t* ref,
                        ptrdiff_t stride, int quantiser, int mb, int plane) {
  int16_t* block = ctx.blocks[0];
  const BlockResult result = ref ? DecodeResidualBlockA0(block, quantiser, ctx.reader)
                                 : DecodeIntraBlockA0(block, quantiser, ctx.reader);
  if (CheckDamage(ctx, result, mb, plane)) return false;
  ctx.dsp->inverse_dct(block);
  if (ref) {
    ctx.dsp->add_block(dst, ref, stride, block);
  } else {
    ctx.dsp->put_block(dst, stride, block);
  }
  return true;
}

// Luma macroblock at (mx, my): blocks top-left, top-right, bottom-left,
// bottom-right.
template <class Reader>
bool ReconstructLumaMacroblockA0(ReconstructionContext<Reader>& ctx, uint8_t* cur, const uint8_t* ref,
                                 int width, int mx, int my, int quantiser, int mb) {
  for (int k = 0; k < 4; ++k) {
    const ptrdiff_t offset = ptrdiff_t{16 * my + 8 * (k / 2)} * width + 16 * mx + 8 * (k % 2);
    if (!ReconstructBlockA0(ctx, cur + offset, ref ? ref + offset : nullptr, width, quantiser, mb,
                            kLumaPlane)) {
      return false;
    }
  }
  return true;
}

// Reads a coded unit's mode bit: true for intra, false for residual.
template <class Reader>
bool ReadModeBitA0(ReconstructionContext<Reader>& ctx, int mb, int plane, bool& intra) {
  intra = ReadBit(ctx.reader) != 0;
  return !CheckDamage(ctx, BlockResult::kDecoded, mb, plane);
}

}  // namespace

template <class Reader>
bool ReconstructIntraLumaA0(ReconstructionContext<Reader>& ctx, uint8_t* cur, int height, int width,
                            int quantiser) {
  for (int my = 0, mb = 0; my < height / 16; ++my) {
    for (int mx = 0; mx < width / 16; ++mx, ++mb) {
      if (!ReconstructLumaMacroblockA0(ctx, cur, nullptr, width, mx, my, quantiser, mb)) return false;
    }
  }
  return true;
}

template <class Reader>
bool ReconstructIntraChromaA0(ReconstructionContext<Reader>& ctx, uint8_t* cur, int height, int width,
                              int quantiser, int plane) {
  for (int by = 0, mb = 0; by < height / 8; ++by) {
    for (int bx = 0; bx < width / 8; ++bx, ++mb) {
      uint8_t* dst = cur + ptrdiff_t{8 * by} * width + 8 * bx;
      if (!ReconstructBlockA0(ctx, dst, nullptr, width, quantiser, mb, plane)) return false;
    }
  }
  return true;
}

template <class Reader>
bool ReconstructDeltaLumaA0(ReconstructionContext<Reader>& ctx, uint8_t* cur, const uint8_t* ref,
                            std::span<const uint8_t> map, int height, int width, int quantiser) {
  for (int my = 0, mb = 0; my < height / 16; ++my) {
    for (int mx = 0; mx < width / 16; ++mx, ++mb) {
      if (map[mb] == 0) {
        const ptrdiff_t offset = ptrdiff_t{16 * my} * width + 16 * mx;
        ctx.dsp->copy_16x16(cur + offset, ref + offset, width);
        continue;
      }
      bool intra = false;
      if (!ReadModeBitA0(ctx, mb, kLumaPlane, intra) ||
          !ReconstructLumaMacroblockA0(ctx, cur, intra ? nullptr : ref, width, mx, my, quantiser,
                                       mb)) {
        return false;
      }
    }
  }
  return true;
}

template <class Reader>
bool ReconstructDeltaChromaA0(ReconstructionContext<Reader>& ctx, uint8_t* cur, const uint8_t* ref,
                              std::span<const uint8_t> map, int height, int width, int quantiser,
                              int plane) {
  for (int by = 0, mb = 0; by < height / 8; ++by) {
    for (int bx = 0; bx < width / 8; ++bx, ++mb) {
      const ptrdiff_t offset = ptrdiff_t{8 * by} * width + 8 * bx;
      if (map[mb] == 0) {
        ctx.dsp->copy_8x8(cur + offset, ref + offset, width);
        continue;
      }
      bool intra = false;
      if (!ReadModeBitA0(ctx, mb, plane, intra) ||
          !ReconstructBlockA0(ctx, cur + offset, intra ? nullptr : ref + offset, width, quantiser,
                              mb, plane)) {
        return false;
      }
    }
  }
  return true;
}

template bool ReconstructIntraLumaA0(ReconstructionContext<BitReader>&, uint8_t*, int, int, int);
template bool ReconstructIntraChromaA0(ReconstructionContext<BitReader>&, uint8_t*, int, int, int, int);
template bool ReconstructDeltaLumaA0(ReconstructionContext<BitReader>&, uint8_t*, const uint8_t*,
                                     std::span<const uint8_t>, int, int, int);
template bool ReconstructDeltaChromaA0(ReconstructionContext<BitReader>&, uint8_t*, const uint8_t*,
                                       std::span<const uint8_t>, int, int, int, int);
template bool ReconstructIntraLumaA0(ReconstructionContext<FastBitReader>&, uint8_t*, int, int, int);
template bool ReconstructIntraChromaA0(ReconstructionContext<FastBitReader>&, uint8_t*, int, int, int, int);
template bool ReconstructDeltaLumaA0(ReconstructionContext<FastBitReader>&, uint8_t*, const uint8_t*,
                                     std::span<const uint8_t>, int, int, int);
template bool ReconstructDeltaChromaA0(ReconstructionContext<FastBitReader>&, uint8_t*, const uint8_t*,
                                       std::span<const uint8_t>, int, int, int, int);

}  // namespace zelk
