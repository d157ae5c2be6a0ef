#include "coefficients/block_syntax_a3a0.h"
#include "reconstruction/macroblock_picture.h"

namespace zelk {
namespace {

struct SyntaxA3 {
  int quantiser;
  BlockResult Intra(int16_t* block, int, BitReader& reader) const {
    return DecodeIntraBlockA3(block, quantiser, reader);
  }
  BlockResult Residual(int16_t* block, int, BitReader& reader) const {
    return DecodeResidualBlockA3(block, quantiser, reader);
  }
};

}  // namespace

bool ReconstructIntraPictureA3(ReconstructionContext& ctx, const Planes& cur, PictureSize size,
                               int quantiser) {
  return ReconstructIntraMacroblocks(ctx, cur, size, SyntaxA3{quantiser});
}

bool ReconstructDeltaPictureA3(ReconstructionContext& ctx, const Planes& cur, const Planes& ref,
                               std::span<uint8_t> map, PictureSize size, int quantiser) {
  return ReconstructDeltaMacroblocks(ctx, cur, ref, map, size, SyntaxA3{quantiser});
}

}  // namespace zelk
