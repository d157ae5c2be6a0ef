/*
 * Supplies kind A1's block syntax to the macroblock walks it shares with kind A3. Each entry point
 * wraps the two quantiser tables in a SyntaxA1 and runs a walk, which calls back for six blocks at
 * a time and passes them to the sink. A false return means the walk stopped at damage, recorded in
 * the context.
 */
#include "coefficients/block_syntax_a1.h"
#include "reconstruction/macroblock_picture.h"
#include "reconstruction/sinks.h"

namespace zelk {
namespace {

// Luma blocks use the luma matrix, the U and V blocks the chroma matrix.
struct SyntaxA1 {
  // Held by reference, so both tables must outlive the walk; the struct itself is a temporary that
  // lasts for that one call.
  const QuantTable& luma;
  const QuantTable& chroma;
  template <class Reader>
  BlockRun Intra(CoefficientBlocks blocks, Reader& reader) const {
    return DecodeIntraMacroblockA1(blocks, luma, chroma, reader);
  }
  template <class Reader>
  BlockRun Residual(CoefficientBlocks blocks, Reader& reader) const {
    return DecodeResidualMacroblockA1(blocks, luma, chroma, reader);
  }
};

}  // namespace

template <class Reader, class Sink>
bool ReconstructIntraPictureA1(ReconstructionContext<Reader, Sink>& ctx, const Planes& dst, PictureSize size,
                               const QuantTable& luma, const QuantTable& chroma) {
  return ReconstructIntraMacroblocks(ctx, dst, size, SyntaxA1{luma, chroma});
}

template <class Reader, class Sink>
bool ReconstructDeltaPictureA1(ReconstructionContext<Reader, Sink>& ctx, const Planes& cur, const Planes& ref,
                               std::span<uint8_t> map, PictureSize size, const QuantTable& luma,
                               const QuantTable& chroma) {
  // The walk also writes to map: a nonzero byte becomes 0 when the mode bits say copy, and stays
  // changed if a later macroblock fails.
  return ReconstructDeltaMacroblocks(ctx, cur, ref, map, size, SyntaxA1{luma, chroma});
}

#define ZELK_INSTANTIATE_A1(Reader, Sink)                                                                \
  template bool ReconstructIntraPictureA1(ReconstructionContext<Reader, Sink>&, const Planes&, PictureSize, \
                                          const QuantTable&, const QuantTable&);                            \
  template bool ReconstructDeltaPictureA1(ReconstructionContext<Reader, Sink>&, const Planes&, const Planes&, \
                                          std::span<uint8_t>, PictureSize, const QuantTable&, const QuantTable&);
ZELK_INSTANTIATE_A1(BitReader, SampleSink)
ZELK_INSTANTIATE_A1(FastBitReader, SampleSink)
ZELK_INSTANTIATE_A1(LazyBitReader, SampleSink)
ZELK_INSTANTIATE_A1(BitReader, CountSink)
ZELK_INSTANTIATE_A1(FastBitReader, CountSink)
#undef ZELK_INSTANTIATE_A1

}  // namespace zelk
