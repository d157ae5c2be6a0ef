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
// end-1. The block is cleared up front, which leaves every position that no
// level reaches at zero.
template <class RunCode, class Reader>
BlockResult DecodeLevels(int16_t* block, int quantiser, Reader& reader, uint32_t position,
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

// Decodes on a copy of the reader, which can live in registers while the
// block's stores go to memory, and hands its state back after.
template <class Reader, class Decode>
BlockResult OnLocalReader(Reader& reader, Decode decode) {
  Reader local = reader;
  const BlockResult result = decode(local);
  TakeStateOf(reader, local);
  return result;
}

}  // namespace

template <class Reader>
BlockResult DecodeIntraBlockA3(int16_t* block, int quantiser, Reader& reader) {
  std::fill_n(block, 64, int16_t{0});
  return OnLocalReader(reader, [&](Reader& local) {
    block[0] = static_cast<int16_t>(8 * ReadIntraDc(local));
    return DecodeLevels<IntraRunCode>(block, quantiser, local, 1, 48);
  });
}

template <class Reader>
BlockResult DecodeResidualBlockA3(int16_t* block, int quantiser, Reader& reader) {
  std::fill_n(block, 64, int16_t{0});
  return OnLocalReader(reader, [&](Reader& local) {
    return DecodeLevels<ResidualRunCode<2>>(block, quantiser, local, 0, 40);
  });
}

template <class Reader>
BlockResult DecodeIntraBlockA0(int16_t* block, int quantiser, Reader& reader) {
  std::fill_n(block, 64, int16_t{0});
  return OnLocalReader(reader, [&](Reader& local) {
    block[0] = static_cast<int16_t>(8 * ReadIntraDc(local));
    return DecodeLevels<IntraRunCodeA0>(block, quantiser, local, 1, 48);
  });
}

template <class Reader>
BlockResult DecodeResidualBlockA0(int16_t* block, int quantiser, Reader& reader) {
  std::fill_n(block, 64, int16_t{0});
  return OnLocalReader(reader, [&](Reader& local) {
    return DecodeLevels<ResidualRunCode<3>>(block, quantiser, local, 0, 48);
  });
}

#define ZELK_INSTANTIATE_A3A0(Reader)                                              \
  template BlockResult DecodeIntraBlockA3(int16_t*, int, Reader&);               \
  template BlockResult DecodeResidualBlockA3(int16_t*, int, Reader&);            \
  template BlockResult DecodeIntraBlockA0(int16_t*, int, Reader&);               \
  template BlockResult DecodeResidualBlockA0(int16_t*, int, Reader&);
ZELK_INSTANTIATE_A3A0(BitReader)
ZELK_INSTANTIATE_A3A0(FastBitReader)
#undef ZELK_INSTANTIATE_A3A0

}  // namespace zelk
