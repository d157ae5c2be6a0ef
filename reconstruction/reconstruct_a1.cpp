#include "coefficients/block_syntax_a1.h"
#include "reconstruction/macroblock_picture.h"

namespace zelk {
namespace {

// Luma blocks use the luma matrix, the U and V blocks the chroma matrix.
struct SyntaxA1 {
  const QuantTable& luma;
  const QuantTable& chroma;
  BlockResult Intra(int16_t* block, int index, BitReader& reader) const {
    return DecodeIntraBlockA1(block, index < 4 ? luma : chroma, reader);
  }
  BlockResult Residual(int16_t* block, int index, BitReader& reader) const {
    return DecodeResidualBlockA1(block, index < 4 ? luma : chroma, reader);
  }
};

}  // namespace

bool ReconstructIntraPictureA1(ReconstructionContext& ctx, const Planes& dst, PictureSize size,
                               const QuantTable& luma, const QuantTable& chroma) {
  return ReconstructIntraMacroblocks(ctx, dst, size, SyntaxA1{luma, chroma});
}

bool ReconstructDeltaPictureA1(ReconstructionContext& ctx, const Planes& cur, const Planes& ref,
                               std::span<uint8_t> map, PictureSize size, const QuantTable& luma,
                               const QuantTable& chroma) {
  return ReconstructDeltaMacroblocks(ctx, cur, ref, map, size, SyntaxA1{luma, chroma});
}

}  // namespace zelk
