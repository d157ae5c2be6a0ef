// Run codes: in front of every level, either the end of the block (false) or
// the number of zero coefficients before the level (true). Runs are 64-bit so
// that m + 1 or m + 2 of a 32-bit Rice value cannot wrap.
#ifndef ZELK_COEFFICIENTS_RUN_CODE_H_
#define ZELK_COEFFICIENTS_RUN_CODE_H_

#include <cstdint>

#include "bitstream/bit_reader.h"
#include "bitstream/cached_bit_reader.h"
#include "coefficients/code_pair_table.h"
#include "coefficients/level_code.h"

namespace zelk {

// Intra blocks of kinds A1 and A3: "0" run 0, "1 1" Rice(2) m run m + 1,
// "1 0" end of block.
inline bool ReadIntraRun(BitReader& reader, uint64_t& run) {
  if (ReadBit(reader) == 0) {
    run = 0;
    return true;
  }
  if (ReadBit(reader) == 0) return false;
  run = uint64_t{ReadRiceCode(2, reader)} + 1;
  return true;
}

// Intra blocks of kind A0: "0 b" run b, "1 1" Rice(2) m run m + 2, "1 0" end.
inline bool ReadIntraRunA0(BitReader& reader, uint64_t& run) {
  if (ReadBit(reader) == 0) {
    run = ReadBit(reader);
    return true;
  }
  if (ReadBit(reader) == 0) return false;
  run = uint64_t{ReadRiceCode(2, reader)} + 2;
  return true;
}

// Residual blocks: "1" Rice(k) m run m, "0" end of block; k = 2 for kinds
// A1 and A3, 3 for kind A0.
template <int k>
inline bool ReadResidualRun(BitReader& reader, uint64_t& run) {
  if (ReadBit(reader) == 0) return false;
  run = ReadRiceCode(k, reader);
  return true;
}

// The same codes from a cache: the first two bits decide, in one look. Both
// bits are consumed either way (a level code follows a run of 0), so a lazy
// cache may load them.
template <CachedBitReader Reader>
inline bool ReadIntraRun(Reader& reader, uint64_t& run) {
  Need(reader, 2);
  const uint32_t top = PeekBits(reader, 2);
  if (top < 2) {
    SkipBits(reader, 1);
    run = 0;
    return true;
  }
  SkipBits(reader, 2);
  if (top == 2) return false;
  run = uint64_t{ReadRiceCode(2, reader)} + 1;
  return true;
}

template <CachedBitReader Reader>
inline bool ReadIntraRunA0(Reader& reader, uint64_t& run) {
  Need(reader, 2);
  const uint32_t top = PeekBits(reader, 2);
  SkipBits(reader, 2);
  if (top < 2) {
    run = top;
    return true;
  }
  if (top == 2) return false;
  run = uint64_t{ReadRiceCode(2, reader)} + 2;
  return true;
}

template <int k, CachedBitReader Reader>
inline bool ReadResidualRun(Reader& reader, uint64_t& run) {
  if (ReadBit(reader) == 0) return false;
  run = ReadRiceCode(k, reader);
  return true;
}

template <CachedBitReader Reader>
inline uint32_t ReadIntraDc(Reader& reader) {
  return ReadBits(reader, 8);
}

// The run codes as types, for the block syntaxes' templates, each with its
// syntax and the table of its code pairs.
struct IntraRunCode {
  static constexpr RunSyntax kSyntax = RunSyntax::kIntra;
  static constexpr const CodePairTable& kPairs = kIntraPairs;
  static constexpr int kEndBits = 2;  // "1 0"
  template <class Reader>
  static bool Read(Reader& reader, uint64_t& run) { return ReadIntraRun(reader, run); }
};
struct IntraRunCodeA0 {
  static constexpr RunSyntax kSyntax = RunSyntax::kIntraA0;
  static constexpr const CodePairTable& kPairs = kIntraPairsA0;
  static constexpr int kEndBits = 2;
  template <class Reader>
  static bool Read(Reader& reader, uint64_t& run) { return ReadIntraRunA0(reader, run); }
};
template <int k>
struct ResidualRunCode {
  static constexpr RunSyntax kSyntax = k == 2 ? RunSyntax::kResidualK2 : RunSyntax::kResidualK3;
  static constexpr const CodePairTable& kPairs = CodePairsOf(kSyntax);
  static constexpr int kEndBits = 1;  // "0"
  template <class Reader>
  static bool Read(Reader& reader, uint64_t& run) { return ReadResidualRun<k>(reader, run); }
};

// The 8-bit intra DC, most significant bit first.
inline uint32_t ReadIntraDc(BitReader& reader) {
  uint32_t dc = 0;
  for (int i = 0; i < 8; ++i) dc = (dc << 1) | ReadBit(reader);
  return dc;
}

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_RUN_CODE_H_
