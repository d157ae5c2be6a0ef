#include "coefficients/block_syntax_a3a0.h"

#include <algorithm>

#include "coefficients/level_code.h"
#include "coefficients/run_code.h"
#include "coefficients/scan_order.h"

namespace zelk {
namespace {

// Largest level code value: 682 is level +341.
constexpr uint32_t kMaxLevelCode = 682;

// Scan positions `position`..end-1 are coded. A block ends with an end of
// block code, or without one once a zero run or a level fills position
// end-1; `position` is left where decoding stopped, so no level lies at or
// after it. Positions that no level reaches keep the zero the block held.
// Inlined into the block runs, whose reader copy then stays in registers.
template <class RunCode, class Reader>
[[gnu::always_inline]] inline BlockResult DecodeLevels(int16_t* block, int quantiser, Reader& reader, uint32_t& position,
                         uint32_t end) {
  for (;;) {
    uint64_t run = 0;
    CodePair ahead;
    if (!ReadRunAhead<RunCode>(reader, run, ahead)) return BlockResult::kDecoded;
    if (run > end - position) return BlockResult::kRunPastRange;
    position += static_cast<uint32_t>(run);
    if (position == end) return BlockResult::kDecoded;
    // The code is read whole before it is judged, so the reader stands
    // behind it either way.
    const uint32_t code = ReadLevelAhead(reader, ahead);
    if (code > kMaxLevelCode) return BlockResult::kLevelTooLarge;
    // |2 * q * L| <= 2 * 20 * 341 = 13640 fits 16 bits.
    block[kZigzag[position]] = static_cast<int16_t>(2 * quantiser * LevelOfCode(code));
    if (++position == end) return BlockResult::kDecoded;
  }
}

// The four syntaxes on a zeroed block, with the position they stopped at.
template <class RunCode, class Reader>
[[gnu::always_inline]] inline BlockResult DecodeIntraLevels(int16_t* block, int quantiser, Reader& reader, uint32_t& position) {
  block[0] = static_cast<int16_t>(8 * ReadIntraDc(reader));
  position = 1;
  return DecodeLevels<RunCode>(block, quantiser, reader, position, 48);
}

template <class RunCode, class Reader>
[[gnu::always_inline]] inline BlockResult DecodeResidualLevels(int16_t* block, int quantiser, Reader& reader, uint32_t& position,
                                 uint32_t end) {
  position = 0;
  return DecodeLevels<RunCode>(block, quantiser, reader, position, end);
}

// Decodes on a copy of the reader, which can live in registers while the
// block's stores go to memory, and hands its state back after.
template <class Reader, class Decode>
BlockResult OnLocalReader(int16_t* block, Reader& reader, Decode decode) {
  std::fill_n(block, 64, int16_t{0});
  Reader local = reader;
  uint32_t position = 0;
  const BlockResult result = decode(block, local, position);
  TakeStateOf(reader, local);
  return result;
}

}  // namespace

template <class Reader>
BlockResult DecodeIntraBlockA3(int16_t* block, int quantiser, Reader& reader) {
  return OnLocalReader(block, reader, [&](int16_t* b, Reader& local, uint32_t& position) {
    return DecodeIntraLevels<IntraRunCode>(b, quantiser, local, position);
  });
}

template <class Reader>
BlockResult DecodeResidualBlockA3(int16_t* block, int quantiser, Reader& reader) {
  return OnLocalReader(block, reader, [&](int16_t* b, Reader& local, uint32_t& position) {
    return DecodeResidualLevels<ResidualRunCode<2>>(b, quantiser, local, position, 40);
  });
}

template <class Reader>
BlockResult DecodeIntraBlockA0(int16_t* block, int quantiser, Reader& reader) {
  return OnLocalReader(block, reader, [&](int16_t* b, Reader& local, uint32_t& position) {
    return DecodeIntraLevels<IntraRunCodeA0>(b, quantiser, local, position);
  });
}

template <class Reader>
BlockResult DecodeResidualBlockA0(int16_t* block, int quantiser, Reader& reader) {
  return OnLocalReader(block, reader, [&](int16_t* b, Reader& local, uint32_t& position) {
    return DecodeResidualLevels<ResidualRunCode<3>>(b, quantiser, local, position, 48);
  });
}

template <class Reader>
BlockRun DecodeIntraBlocksA3(CoefficientBlocks blocks, int count, int quantiser, Reader& reader) {
  return DecodeBlockRun(blocks, count, reader, [&](int16_t* b, int, Reader& local, uint32_t& position) {
    return DecodeIntraLevels<IntraRunCode>(b, quantiser, local, position);
  });
}

template <class Reader>
BlockRun DecodeResidualBlocksA3(CoefficientBlocks blocks, int count, int quantiser, Reader& reader) {
  return DecodeBlockRun(blocks, count, reader, [&](int16_t* b, int, Reader& local, uint32_t& position) {
    return DecodeResidualLevels<ResidualRunCode<2>>(b, quantiser, local, position, 40);
  });
}

template <class Reader>
BlockRun DecodeIntraBlocksA0(CoefficientBlocks blocks, int count, int quantiser, Reader& reader) {
  return DecodeBlockRun(blocks, count, reader, [&](int16_t* b, int, Reader& local, uint32_t& position) {
    return DecodeIntraLevels<IntraRunCodeA0>(b, quantiser, local, position);
  });
}

template <class Reader>
BlockRun DecodeResidualBlocksA0(CoefficientBlocks blocks, int count, int quantiser, Reader& reader) {
  return DecodeBlockRun(blocks, count, reader, [&](int16_t* b, int, Reader& local, uint32_t& position) {
    return DecodeResidualLevels<ResidualRunCode<3>>(b, quantiser, local, position, 48);
  });
}

#define ZELK_INSTANTIATE_A3A0(Reader)                                                  \
  template BlockResult DecodeIntraBlockA3(int16_t*, int, Reader&);                   \
  template BlockResult DecodeResidualBlockA3(int16_t*, int, Reader&);                \
  template BlockResult DecodeIntraBlockA0(int16_t*, int, Reader&);                   \
  template BlockResult DecodeResidualBlockA0(int16_t*, int, Reader&);                \
  template BlockRun DecodeIntraBlocksA3(CoefficientBlocks, int, int, Reader&);       \
  template BlockRun DecodeResidualBlocksA3(CoefficientBlocks, int, int, Reader&);    \
  template BlockRun DecodeIntraBlocksA0(CoefficientBlocks, int, int, Reader&);       \
  template BlockRun DecodeResidualBlocksA0(CoefficientBlocks, int, int, Reader&);
ZELK_INSTANTIATE_A3A0(BitReader)
ZELK_INSTANTIATE_A3A0(FastBitReader)
#undef ZELK_INSTANTIATE_A3A0

}  // namespace zelk
