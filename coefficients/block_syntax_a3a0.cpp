/*
 * Decodes blocks whose levels all share one quantiser, singly or several in a row. The
 * single-block functions go through OnLocalReader, which clears the block, and the others through
 * DecodeBlockRun, which expects zeroed blocks; both work on a copy of the reader and write its
 * state back. Either way a lambda picks the run code and range and calls DecodeIntraLevels or
 * DecodeResidualLevels, which run DecodeLevels with LevelRulesA3A0 as its policy. Intra blocks
 * read their DC first, outside the quantiser.
 */
#include "coefficients/block_syntax_a3a0.h"

#include <algorithm>

#include "coefficients/level_code.h"
#include "coefficients/level_loop.h"
#include "coefficients/run_code.h"
#include "coefficients/scan_order.h"

namespace zelk {
namespace {

// Largest level code value: 682 is level +341.
constexpr uint32_t kMaxLevelCode = 682;

// One quantiser for every level. A block ends with an end of block code, or
// without one once a zero run or a level fills position end - 1.
// The double code pairs come dequantised for the quantiser.
template <class RunCode>
struct LevelRulesA3A0 {
  // The type carries the run syntax, so a table built for another syntax does not compile here.
  // The table also holds the quantiser, which keeps its entries and the levels read code by code
  // on the same scale.
  const DequantisedPairs<RunCode::kSyntax>& pairs;

  // |2 * q * L| <= 2 * 20 * 341 = 13640 fits 16 bits.
  int16_t Dequantise(int32_t level, int) const { return static_cast<int16_t>(2 * pairs.quantiser() * level); }
  const DoublePairTable& DoublePairs() const { return pairs.entries(); }
  // The entries are already multiplied by 2 * q, so this only narrows; multiplying again would
  // scale them twice.
  static int16_t Coefficient(int32_t coefficient, int) { return static_cast<int16_t>(coefficient); }

  // Reads one run and level code by code. False ends the block, and `result` then says whether it
  // ended well or failed.
  template <class Reader>
  bool PairByCodes(int16_t* block, Reader& reader, uint32_t& position, uint32_t end, BlockResult& result) const {
    result = BlockResult::kDecoded;
    uint64_t run = 0;
    if (!RunCode::Read(reader, run)) return false;
    // A run may reach `end` exactly. With position 1 and end 48, run 47 ends the block
    // successfully with no level code read, and run 48 fails.
    if (run > end - position) {
      result = BlockResult::kRunPastRange;
      return false;
    }
    position += static_cast<uint32_t>(run);
    if (position == end) return false;
    // The code is read whole before it is judged, so the reader stands
    // behind it either way.
    const uint32_t code = ReadLevelCode(reader);
    // Code 683 would be level -342, outside the range the product is sized for. Levels from the
    // pair table need no such test, as they stay within kMaxWindowLevel, which is 17.
    if (code > kMaxLevelCode) {
      result = BlockResult::kLevelTooLarge;
      return false;
    }
    block[kZigzag[position]] = Dequantise(LevelOfCode(code), 0);
    // A level at end - 1 completes the block with `result` still kDecoded, and no end of block
    // code is read after it.
    return ++position != end;
  }
};

// The four syntaxes on a zeroed block, with the position they stopped at.
template <class RunCode, class Reader>
[[gnu::always_inline]] inline BlockResult DecodeIntraLevels(int16_t* block,
                                                            const DequantisedPairs<RunCode::kSyntax>& pairs,
                                                            Reader& reader, uint32_t& position) {
  // The DC is scaled by 8 whatever the quantiser, and its code comes before the first run code, so
  // it must be read first.
  block[0] = static_cast<int16_t>(8 * ReadIntraDc(reader));
  position = 1;
  return DecodeLevels<RunCode>(block, LevelRulesA3A0<RunCode>{pairs}, reader, position, 48);
}

// `end` is a parameter because the two kinds code different ranges: 40 positions for A3, 48 for
// A0.
template <class RunCode, class Reader>
[[gnu::always_inline]] inline BlockResult DecodeResidualLevels(int16_t* block,
                                                               const DequantisedPairs<RunCode::kSyntax>& pairs,
                                                               Reader& reader, uint32_t& position, uint32_t end) {
  position = 0;
  return DecodeLevels<RunCode>(block, LevelRulesA3A0<RunCode>{pairs}, reader, position, end);
}

// Clears the block and decodes it on a copy of the reader, which can live
// in registers while the block's stores go to memory, and hands its state
// back after.
template <class Reader, class Decode>
BlockResult OnLocalReader(int16_t* block, Reader& reader, Decode decode) {
  std::fill_n(block, 64, int16_t{0});
  Reader local = reader;
  // Needed by the decoder only; a single block's caller does not get the stop position.
  uint32_t position = 0;
  const BlockResult result = decode(block, local, position);
  // Done on failure too, so the caller's reader stands where decoding stopped and its Overrun() is
  // up to date. BlockResult has no value for running out of data.
  TakeStateOf(reader, local);
  return result;
}

}  // namespace

template <class Reader>
BlockResult DecodeIntraBlockA3(int16_t* block, const IntraPairsA3& pairs, Reader& reader) {
  return OnLocalReader(block, reader, [&](int16_t* b, Reader& local, uint32_t& position) {
    return DecodeIntraLevels<IntraRunCode>(b, pairs, local, position);
  });
}

template <class Reader>
BlockResult DecodeResidualBlockA3(int16_t* block, const ResidualPairsA3& pairs, Reader& reader) {
  return OnLocalReader(block, reader, [&](int16_t* b, Reader& local, uint32_t& position) {
    return DecodeResidualLevels<ResidualRunCode<2>>(b, pairs, local, position, 40);
  });
}

template <class Reader>
BlockResult DecodeIntraBlockA0(int16_t* block, const IntraPairsA0& pairs, Reader& reader) {
  return OnLocalReader(block, reader, [&](int16_t* b, Reader& local, uint32_t& position) {
    return DecodeIntraLevels<IntraRunCodeA0>(b, pairs, local, position);
  });
}

// The Rice parameter is 3 here against 2 for A3, which shortens long runs: run 12 takes 6 bits
// instead of 7, counting the leading 1.
template <class Reader>
BlockResult DecodeResidualBlockA0(int16_t* block, const ResidualPairsA0& pairs, Reader& reader) {
  return OnLocalReader(block, reader, [&](int16_t* b, Reader& local, uint32_t& position) {
    return DecodeResidualLevels<ResidualRunCode<3>>(b, pairs, local, position, 48);
  });
}

// `count` must not exceed 16, since BlockRun keeps one dc_only bit per block in its upper 16 bits.
// One table serves the whole call, so blocks with another quantiser need their own call.
template <class Reader>
BlockRun DecodeIntraBlocksA3(CoefficientBlocks blocks, int count, const IntraPairsA3& pairs, Reader& reader) {
  return DecodeBlockRun(blocks, count, reader, [&](int16_t* b, int, Reader& local, uint32_t& position) {
    return DecodeIntraLevels<IntraRunCode>(b, pairs, local, position);
  });
}

// Compare stop() with `count` to learn whether all blocks were decoded: a block that ran past the
// data stops the run while result() may still be kDecoded.
template <class Reader>
BlockRun DecodeResidualBlocksA3(CoefficientBlocks blocks, int count, const ResidualPairsA3& pairs, Reader& reader) {
  return DecodeBlockRun(blocks, count, reader, [&](int16_t* b, int, Reader& local, uint32_t& position) {
    return DecodeResidualLevels<ResidualRunCode<2>>(b, pairs, local, position, 40);
  });
}

template <class Reader>
BlockRun DecodeIntraBlocksA0(CoefficientBlocks blocks, int count, const IntraPairsA0& pairs, Reader& reader) {
  return DecodeBlockRun(blocks, count, reader, [&](int16_t* b, int, Reader& local, uint32_t& position) {
    return DecodeIntraLevels<IntraRunCodeA0>(b, pairs, local, position);
  });
}

template <class Reader>
BlockRun DecodeResidualBlocksA0(CoefficientBlocks blocks, int count, const ResidualPairsA0& pairs, Reader& reader) {
  return DecodeBlockRun(blocks, count, reader, [&](int16_t* b, int, Reader& local, uint32_t& position) {
    return DecodeResidualLevels<ResidualRunCode<3>>(b, pairs, local, position, 48);
  });
}

// Each entry point is instantiated once per reader. A new entry point needs a line in this list,
// and a new reader type an invocation below, or callers in other sources fail to link.
#define ZELK_INSTANTIATE_A3A0(Reader)                                                                 \
  template BlockResult DecodeIntraBlockA3(int16_t*, const IntraPairsA3&, Reader&);                  \
  template BlockResult DecodeResidualBlockA3(int16_t*, const ResidualPairsA3&, Reader&);            \
  template BlockResult DecodeIntraBlockA0(int16_t*, const IntraPairsA0&, Reader&);                  \
  template BlockResult DecodeResidualBlockA0(int16_t*, const ResidualPairsA0&, Reader&);            \
  template BlockRun DecodeIntraBlocksA3(CoefficientBlocks, int, const IntraPairsA3&, Reader&);      \
  template BlockRun DecodeResidualBlocksA3(CoefficientBlocks, int, const ResidualPairsA3&, Reader&); \
  template BlockRun DecodeIntraBlocksA0(CoefficientBlocks, int, const IntraPairsA0&, Reader&);      \
  template BlockRun DecodeResidualBlocksA0(CoefficientBlocks, int, const ResidualPairsA0&, Reader&);
ZELK_INSTANTIATE_A3A0(BitReader)
ZELK_INSTANTIATE_A3A0(FastBitReader)
ZELK_INSTANTIATE_A3A0(LazyBitReader)
#undef ZELK_INSTANTIATE_A3A0

}  // namespace zelk
