#include "coefficients/block_syntax_a1.h"

#include <algorithm>
#include <type_traits>

#include "coefficients/level_code.h"
#include "coefficients/run_code.h"
#include "coefficients/scan_order.h"

namespace zelk {
namespace {

// The product keeps its low 16 bits only, as stored pictures expect.
inline int16_t Dequantise(int64_t level, int32_t step) {
  const uint64_t product = static_cast<uint64_t>(level) * static_cast<uint64_t>(step);
  return static_cast<int16_t>(static_cast<uint16_t>(product));
}

// One run code and the level behind it, read code by code at scan
// `position`. True while the block goes on; false once it has ended, with
// `result` set. A level at the last addressable position fails the block,
// so the end of block is the only successful end.
template <class RunCode, class Reader>
bool DecodePairByCodesA1(int16_t* block, const QuantTable& quant, Reader& reader, uint32_t& position,
                         uint32_t last, BlockResult& result) {
  result = BlockResult::kDecoded;
  uint64_t run = 0;
  if (!RunCode::Read(reader, run)) return false;
  if (run > last - position) {
    result = BlockResult::kRunPastRange;
    return false;
  }
  position += static_cast<uint32_t>(run);
  const int n = kZigzag[position];
  block[n] = Dequantise(LevelOfCode(ReadLevelCode(reader)), quant[n]);
  if (++position <= last) return true;
  result = BlockResult::kLevelAtLastPosition;
  return false;
}

// Levels from `position` up to the last addressable position; `position` is
// left where decoding stopped: no level lies at or after it. From the
// cache, a run and level that lie in the window together and stop before
// the last position take one table look, and so does an end of block right
// behind them. Inlined into the block runs,
// whose reader copy then stays in registers.
template <class RunCode, class Reader>
[[gnu::always_inline]] inline BlockResult DecodeLevelsA1(int16_t* block, const QuantTable& quant,
                                                         Reader& reader, uint32_t& position, uint32_t last) {
  BlockResult result = BlockResult::kDecoded;
  for (;;) {
    if constexpr (std::is_same_v<Reader, FastBitReader>) {
      Need(reader, kWindowBits);
      const CodePair pair = RunCode::kPairs[PeekBits(reader, kWindowBits)];
      if (pair.with_level() && position + pair.run() < last) [[likely]] {
        SkipBits(reader, pair.length());
        position += pair.run();
        const int n = kZigzag[position];
        block[n] = Dequantise(pair.level(), quant[n]);
        ++position;
        if (pair.then_end()) return result;
        continue;
      }
      if (pair.end_of_block()) {
        SkipBits(reader, pair.length());
        return result;
      }
    }
    if (!DecodePairByCodesA1<RunCode>(block, quant, reader, position, last, result)) return result;
  }
}

template <class Reader>
[[gnu::always_inline]] inline BlockResult DecodeIntraLevelsA1(int16_t* block, const QuantTable& quant,
                                                              Reader& reader, uint32_t& position) {
  block[0] = static_cast<int16_t>(8 * ReadIntraDc(reader));
  position = 1;
  return DecodeLevelsA1<IntraRunCode>(block, quant, reader, position, 32);
}

template <class Reader>
[[gnu::always_inline]] inline BlockResult DecodeResidualLevelsA1(int16_t* block, const QuantTable& quant,
                                                                 Reader& reader, uint32_t& position) {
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
