#include "coefficients/block_syntax_a1.h"

#include <algorithm>

#include "coefficients/level_code.h"
#include "coefficients/run_code.h"
#include "coefficients/scan_order.h"

namespace zelk {
namespace {

// Levels from `position` up to the last addressable position; a level there
// fails the block, so the end of block is the only successful end.
// `position` is left where decoding stopped: no level lies at or after it.
// Inlined into the block runs, whose reader copy then stays in registers.
template <class RunCode, class Reader>
[[gnu::always_inline]] inline BlockResult DecodeLevelsA1(int16_t* block, const QuantTable& quant, Reader& reader,
                           uint32_t& position, uint32_t last) {
  for (;;) {
    uint64_t run = 0;
    CodePair ahead;
    if (!ReadRunAhead<RunCode>(reader, run, ahead)) return BlockResult::kDecoded;
    if (run > last - position) return BlockResult::kRunPastRange;
    position += static_cast<uint32_t>(run);
    const int n = kZigzag[position];
    const int64_t level = LevelOfCode(ReadLevelAhead(reader, ahead));
    // The product keeps its low 16 bits only, as stored pictures expect.
    block[n] = static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint64_t>(level) * static_cast<uint64_t>(quant[n])));
    if (++position > last) return BlockResult::kLevelAtLastPosition;
  }
}

template <class Reader>
[[gnu::always_inline]] inline BlockResult DecodeIntraLevelsA1(int16_t* block, const QuantTable& quant, Reader& reader,
                                uint32_t& position) {
  block[0] = static_cast<int16_t>(8 * ReadIntraDc(reader));
  position = 1;
  return DecodeLevelsA1<IntraRunCode>(block, quant, reader, position, 32);
}

template <class Reader>
[[gnu::always_inline]] inline BlockResult DecodeResidualLevelsA1(int16_t* block, const QuantTable& quant, Reader& reader,
                                   uint32_t& position) {
  position = 0;
  return DecodeLevelsA1<ResidualRunCode<2>>(block, quant, reader, position, 20);
}

}  // namespace

template <class Reader>
BlockResult DecodeIntraBlockA1(int16_t* block, const QuantTable& quant, Reader& reader) {
  std::fill_n(block, 64, int16_t{0});
  uint32_t position = 0;
  return DecodeIntraLevelsA1(block, quant, reader, position);
}

template <class Reader>
BlockResult DecodeResidualBlockA1(int16_t* block, const QuantTable& quant, Reader& reader) {
  std::fill_n(block, 64, int16_t{0});
  uint32_t position = 0;
  return DecodeResidualLevelsA1(block, quant, reader, position);
}

template <class Reader>
BlockRun DecodeIntraMacroblockA1(CoefficientBlocks blocks, const QuantTable& luma, const QuantTable& chroma,
                                 Reader& reader) {
  return DecodeBlockRun(blocks, 6, reader, [&](int16_t* b, int index, Reader& local, uint32_t& position) {
    return DecodeIntraLevelsA1(b, index < 4 ? luma : chroma, local, position);
  });
}

template <class Reader>
BlockRun DecodeResidualMacroblockA1(CoefficientBlocks blocks, const QuantTable& luma,
                                    const QuantTable& chroma, Reader& reader) {
  return DecodeBlockRun(blocks, 6, reader, [&](int16_t* b, int index, Reader& local, uint32_t& position) {
    return DecodeResidualLevelsA1(b, index < 4 ? luma : chroma, local, position);
  });
}

#define ZELK_INSTANTIATE_A1(Reader)                                                                       \
  template BlockResult DecodeIntraBlockA1(int16_t*, const QuantTable&, Reader&);                        \
  template BlockResult DecodeResidualBlockA1(int16_t*, const QuantTable&, Reader&);                     \
  template BlockRun DecodeIntraMacroblockA1(CoefficientBlocks, const QuantTable&, const QuantTable&,    \
                                            Reader&);                                                   \
  template BlockRun DecodeResidualMacroblockA1(CoefficientBlocks, const QuantTable&, const QuantTable&, \
                                               Reader&);
ZELK_INSTANTIATE_A1(BitReader)
ZELK_INSTANTIATE_A1(FastBitReader)
#undef ZELK_INSTANTIATE_A1

}  // namespace zelk
