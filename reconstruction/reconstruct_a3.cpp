/*
 * Runs the shared macroblock walks with kind A3's block decoders, which read through prebuilt
 * level tables. The walk picks the intra or residual decoder for each macroblock, and its sink
 * receives the six blocks only once all of them have decoded.
 */
#include "coefficients/block_syntax_a3a0.h"
#include "reconstruction/macroblock_picture.h"
#include "reconstruction/sinks.h"

namespace zelk {
namespace {

// One set of tables serves luma and chroma alike; only the mode chooses between its intra and
// residual halves.
struct SyntaxA3 {
  const LevelTablesA3& levels;
  template <class Reader>
  BlockRun Intra(CoefficientBlocks blocks, Reader& reader) const {
    // Six blocks make a whole macroblock, and a run that stops sooner is damage: a stop at block 5
    // is reported in plane 5 - 3 = 2.
    return DecodeIntraBlocksA3(blocks, 6, levels.intra, reader);
  }
  template <class Reader>
  BlockRun Residual(CoefficientBlocks blocks, Reader& reader) const {
    return DecodeResidualBlocksA3(blocks, 6, levels.residual, reader);
  }
};

}  // namespace

template <class Reader, class Sink>
bool ReconstructIntraPictureA3(ReconstructionContext<Reader, Sink>& ctx, const Planes& cur, PictureSize size,
                               const LevelTablesA3& levels) {
  // The intra walk never asks for residual blocks, so levels.residual is not read here.
  return ReconstructIntraMacroblocks(ctx, cur, size, SyntaxA3{levels});
}

template <class Reader, class Sink>
bool ReconstructDeltaPictureA3(ReconstructionContext<Reader, Sink>& ctx, const Planes& cur, const Planes& ref,
                               std::span<uint8_t> map, PictureSize size, const LevelTablesA3& levels) {
  // Both halves of levels must be built beforehand, since a delta picture may mix intra and
  // residual macroblocks.
  return ReconstructDeltaMacroblocks(ctx, cur, ref, map, size, SyntaxA3{levels});
}

#define ZELK_INSTANTIATE_A3(Reader, Sink)                                                                  \
  template bool ReconstructIntraPictureA3(ReconstructionContext<Reader, Sink>&, const Planes&, PictureSize,     \
                                          const LevelTablesA3&);                                               \
  template bool ReconstructDeltaPictureA3(ReconstructionContext<Reader, Sink>&, const Planes&, const Planes&,   \
                                          std::span<uint8_t>, PictureSize, const LevelTablesA3&);
ZELK_INSTANTIATE_A3(BitReader, SampleSink)
ZELK_INSTANTIATE_A3(FastBitReader, SampleSink)
ZELK_INSTANTIATE_A3(LazyBitReader, SampleSink)
ZELK_INSTANTIATE_A3(BitReader, CountSink)
ZELK_INSTANTIATE_A3(FastBitReader, CountSink)
#undef ZELK_INSTANTIATE_A3

}  // namespace zelk
