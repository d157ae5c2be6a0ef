#include "coefficients/block_syntax_a1.h"

#include <algorithm>

#include "coefficients/level_code.h"
#include "coefficients/run_code.h"
#include "coefficients/scan_order.h"

namespace zelk {
namespace {

// Levels from `position` up to the last addressable position; a level there
// fails the block, so the end of block is the only successful end.
template <class RunCode, class Reader>
BlockResult DecodeLevelsA1(int16_t* block, const QuantTable& quant, Reader& reader,
                           uint32_t position, uint32_t last) {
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

}  // namespace

template <class Reader>
BlockResult DecodeIntraBlockA1(int16_t* block, const QuantTable& quant, Reader& reader) {
  std::fill_n(block, 64, int16_t{0});
  block[0] = static_cast<int16_t>(8 * ReadIntraDc(reader));
  return DecodeLevelsA1<IntraRunCode>(block, quant, reader, 1, 32);
}

template <class Reader>
BlockResult DecodeResidualBlockA1(int16_t* block, const QuantTable& quant, Reader& reader) {
  std::fill_n(block, 64, int16_t{0});
  return DecodeLevelsA1<ResidualRunCode<2>>(block, quant, reader, 0, 20);
}

template BlockResult DecodeIntraBlockA1(int16_t*, const QuantTable&, BitReader&);
template BlockResult DecodeResidualBlockA1(int16_t*, const QuantTable&, BitReader&);
template BlockResult DecodeIntraBlockA1(int16_t*, const QuantTable&, FastBitReader&);
template BlockResult DecodeResidualBlockA1(int16_t*, const QuantTable&, FastBitReader&);

}  // namespace zelk
