/*
 * Turns the bits of one block, or of a macroblock's six, into dequantised coefficients. Each entry
 * point hands its blocks to one of two inlined helpers, which set the start position and the range
 * and run DecodeLevels with LevelRulesA1 as its policy. The policy supplies the pair table, the
 * matrix multiplication and PairByCodes, which reads a single run and level code by code. Blocks
 * must be zero before a helper runs: the single-block functions clear them, the macroblock
 * functions rely on the caller.
 */
#include "coefficients/block_syntax_a1.h"

#include <algorithm>

#include "coefficients/level_code.h"
#include "coefficients/level_loop.h"
#include "coefficients/run_code.h"
#include "coefficients/scan_order.h"

namespace zelk {
namespace {

// The product keeps its low 16 bits only, as stored pictures expect.
inline int16_t DequantiseA1(int64_t level, int32_t step) {
  // Unsigned multiplication wraps where a signed one could overflow. Level -3 with step 10 still
  // gives -30; level 3000 with step 20 is 60000 and is stored as -5536.
  const uint64_t product = static_cast<uint64_t>(level) * static_cast<uint64_t>(step);
  return static_cast<int16_t>(static_cast<uint16_t>(product));
}

// Levels dequantised with the matrix. A level at the last addressable
// position (end - 1) fails the block, so the end of block is the only
// successful end.
template <class RunCode>
struct LevelRulesA1 {
  const QuantTable& quant;

  int16_t Dequantise(int32_t level, int n) const { return DequantiseA1(level, quant[n]); }
  // The table holds plain levels, because the step depends on the coefficient's place in the
  // matrix; Coefficient multiplies them afterwards.
  static const DoublePairTable& DoublePairs() { return DoublePairsOf(RunCode::kSyntax); }
  int16_t Coefficient(int32_t level, int n) const { return Dequantise(level, n); }

  // Returns true while the block goes on; on false, `result` tells an end of block (kDecoded) from
  // a failure. Needs position < end, or the subtraction below wraps.
  template <class Reader>
  bool PairByCodes(int16_t* block, Reader& reader, uint32_t& position, uint32_t end, BlockResult& result) const {
    result = BlockResult::kDecoded;
    uint64_t run = 0;
    if (!RunCode::Read(reader, run)) return false;
    // Checked in 64 bits before the run is narrowed. With position 1 and end 33, run 32 fails
    // here, while run 31 lands on 32, where the level is read and stored before the block fails.
    if (run > end - 1 - position) {
      result = BlockResult::kRunPastRange;
      return false;
    }
    position += static_cast<uint32_t>(run);
    const int n = kZigzag[position];
    block[n] = Dequantise(LevelOfCode(ReadLevelCode(reader)), n);
    if (++position < end) return true;
    result = BlockResult::kLevelAtLastPosition;
    return false;
  }
};

// Intra levels at scan positions 1..31, residual ones at 0..19: a level
// at 32 or 20 fails the block.
template <class Reader>
[[gnu::always_inline]] inline BlockResult DecodeIntraLevelsA1(int16_t* block, const QuantTable& quant,
                                                              Reader& reader, uint32_t& position) {
  block[0] = static_cast<int16_t>(8 * ReadIntraDc(reader));
  position = 1;
  return DecodeLevels<IntraRunCode>(block, LevelRulesA1<IntraRunCode>{quant}, reader, position, 33);
}

template <class Reader>
[[gnu::always_inline]] inline BlockResult DecodeResidualLevelsA1(int16_t* block, const QuantTable& quant,
                                                                 Reader& reader, uint32_t& position) {
  position = 0;
  return DecodeLevels<ResidualRunCode<2>>(block, LevelRulesA1<ResidualRunCode<2>>{quant}, reader, position, 21);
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
  // `position` is DecodeBlockRun's `end`, from which it sets the block's dc_only bit.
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

// The templates are defined in this source file, so other sources can link only against the
// readers instantiated here.
#define ZELK_INSTANTIATE_A1(Reader)                                                                       \
  template BlockResult DecodeIntraBlockA1(int16_t*, const QuantTable&, Reader&);                        \
  template BlockResult DecodeResidualBlockA1(int16_t*, const QuantTable&, Reader&);                     \
  template BlockRun DecodeIntraMacroblockA1(CoefficientBlocks, const QuantTable&, const QuantTable&,    \
                                            Reader&);                                                   \
  template BlockRun DecodeResidualMacroblockA1(CoefficientBlocks, const QuantTable&, const QuantTable&, \
                                               Reader&);
ZELK_INSTANTIATE_A1(BitReader)
ZELK_INSTANTIATE_A1(FastBitReader)
ZELK_INSTANTIATE_A1(LazyBitReader)
#undef ZELK_INSTANTIATE_A1

}  // namespace zelk
