// Decoding a run code and the level code behind it in one look at the
// cache. The table of a run syntax is indexed by the next kWindowBits bits
// and says how long the run code is and what it gives, and, when the level
// code behind it also lies inside the window, that code's level. Codes that
// reach beyond the window (long Rice codes) are left to the code-by-code
// functions. Bits past the data's end are zeros in the cache, as they are
// to BitReader, and no code in the table has a zero prefix that could run
// off the end, so the table gives exactly the bits, values and overrun of
// the code-by-code reads.
#ifndef ZELK_COEFFICIENTS_CODE_PAIR_TABLE_H_
#define ZELK_COEFFICIENTS_CODE_PAIR_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "coefficients/scan_order.h"

namespace zelk {

inline constexpr int kWindowBits = 12;
// A level code in the window takes at least its "1", a Rice prefix of q
// zeros and its "1", and 2 bits behind a run code of at least one bit, so
// q <= kWindowBits - 5 and the code value is at most 4 * q + 6.
inline constexpr int kMaxWindowLevel = (4 * (kWindowBits - 5) + 6 + 1) / 2;

// One table entry, packed into a word so that a single load fetches it:
// bits 0..5 the length (of the run code, plus the level code when it is in
// the window, plus the end of block behind it when that is too; 0 when the
// run code is not in the window either, and below 32, so a 64-bit shift by
// the entry's low byte skips exactly it), bit 6 set when the level is in
// the window, bit 7 for a run code that is the end of block, bits 8..14 the
// run, bit 15 set when an end of block follows the level inside the window
// (and the length takes it in), bits 16..31 the level (signed; in-window
// levels lie in -kMaxWindowLevel..kMaxWindowLevel).
struct CodePair {
  uint32_t bits = 0;
  constexpr int length() const { return static_cast<int>(bits & 63); }
  constexpr bool with_level() const { return (bits & 64) != 0; }
  constexpr bool end_of_block() const { return (bits & 128) != 0; }
  constexpr uint32_t run() const { return (bits >> 8) & 127; }
  constexpr bool then_end() const { return (bits & 0x8000) != 0; }
  constexpr int32_t level() const { return static_cast<int16_t>(bits >> 16); }
};

using CodePairTable = std::array<CodePair, 1 << kWindowBits>;

enum class RunSyntax { kIntra, kIntraA0, kResidualK2, kResidualK3 };

namespace code_pair_detail {

// The window's bits from bit `at` on, most significant first.
struct Window {
  uint32_t bits;
  int at = 0;
  constexpr bool Has(int n) const { return at + n <= kWindowBits; }
  constexpr uint32_t Take(int n) {
    const uint32_t v = (bits >> (kWindowBits - at - n)) & ((1u << n) - 1);
    at += n;
    return v;
  }
};

// A Rice code inside the window; false when it does not fit.
constexpr bool TakeRice(Window& w, int k, uint32_t& value) {
  uint32_t q = 0;
  for (;;) {
    if (!w.Has(1)) return false;
    if (w.Take(1) == 1) break;
    ++q;
  }
  if (!w.Has(k)) return false;
  value = (q << k) + (k ? w.Take(k) : 0);
  return true;
}

// Run code at the window's start: false when it does not fit.
constexpr bool TakeRun(Window& w, RunSyntax syntax, bool& end_of_block, uint32_t& run) {
  uint32_t m = 0;
  if (syntax == RunSyntax::kResidualK2 || syntax == RunSyntax::kResidualK3) {
    if (w.Take(1) == 0) {
      end_of_block = true;
      return true;
    }
    if (!TakeRice(w, syntax == RunSyntax::kResidualK2 ? 2 : 3, m)) return false;
    run = m;
    return true;
  }
  if (w.Take(1) == 0) {
    if (syntax == RunSyntax::kIntra) return true;  // run 0
    run = w.Take(1);
    return true;
  }
  if (w.Take(1) == 0) {
    end_of_block = true;
    return true;
  }
  if (!TakeRice(w, 2, m)) return false;
  run = m + (syntax == RunSyntax::kIntra ? 1 : 2);
  return true;
}

// Level code: "0 b" 1 + b, "1" Rice(2) r + 3; the level of code v is v / 2
// for even v, -(v + 1) / 2 for odd v.
constexpr bool TakeLevel(Window& w, int32_t& level) {
  if (!w.Has(1)) return false;
  uint32_t code = 0;
  if (w.Take(1) == 0) {
    if (!w.Has(1)) return false;
    code = 1 + w.Take(1);
  } else {
    uint32_t r = 0;
    if (!TakeRice(w, 2, r)) return false;
    code = r + 3;
  }
  level = code % 2 ? -static_cast<int32_t>((code + 1) / 2) : static_cast<int32_t>(code / 2);
  return true;
}

}  // namespace code_pair_detail

constexpr CodePairTable MakeCodePairTable(RunSyntax syntax) {
  CodePairTable table{};
  for (uint32_t bits = 0; bits < table.size(); ++bits) {
    code_pair_detail::Window w{bits};
    bool end_of_block = false;
    uint32_t run = 0;
    if (!code_pair_detail::TakeRun(w, syntax, end_of_block, run)) continue;
    const int run_length = w.at;
    int32_t level = 0;
    const bool with_level = !end_of_block && code_pair_detail::TakeLevel(w, level);
    uint32_t entry = run << 8 | (end_of_block ? 128 : 0);
    if (with_level) {
      entry |= 64 | static_cast<uint32_t>(static_cast<uint16_t>(level)) << 16;
      // Is the next run code the end of block, inside the window? It takes
      // one bit in residual blocks, two in intra blocks.
      const bool residual = syntax == RunSyntax::kResidualK2 || syntax == RunSyntax::kResidualK3;
      const int level_end = w.at;
      bool next_end = false;
      uint32_t next_run = 0;
      if (w.Has(residual ? 1 : 2) && code_pair_detail::TakeRun(w, syntax, next_end, next_run) && next_end) {
        entry |= 0x8000;
      } else {
        w.at = level_end;
      }
    }
    table[bits] = CodePair{entry | static_cast<uint32_t>(with_level ? w.at : run_length)};
  }
  return table;
}

constexpr bool LevelsWithin(const CodePairTable& table, int bound) {
  for (const CodePair& pair : table) {
    if (pair.level() > bound || pair.level() < -bound) return false;
  }
  return true;
}

inline constexpr CodePairTable kIntraPairs = MakeCodePairTable(RunSyntax::kIntra);
inline constexpr CodePairTable kIntraPairsA0 = MakeCodePairTable(RunSyntax::kIntraA0);
inline constexpr CodePairTable kResidualPairsK2 = MakeCodePairTable(RunSyntax::kResidualK2);
inline constexpr CodePairTable kResidualPairsK3 = MakeCodePairTable(RunSyntax::kResidualK3);
static_assert(LevelsWithin(kIntraPairs, kMaxWindowLevel) && LevelsWithin(kIntraPairsA0, kMaxWindowLevel) &&
              LevelsWithin(kResidualPairsK2, kMaxWindowLevel) &&
              LevelsWithin(kResidualPairsK3, kMaxWindowLevel));

constexpr const CodePairTable& CodePairsOf(RunSyntax syntax) {
  switch (syntax) {
    case RunSyntax::kIntra: return kIntraPairs;
    case RunSyntax::kIntraA0: return kIntraPairsA0;
    case RunSyntax::kResidualK2: return kResidualPairsK2;
    case RunSyntax::kResidualK3: break;
  }
  return kResidualPairsK3;
}

// Up to two run/level pairs in one look at the window: the code pair at the
// window's start and, when the window also holds the whole code pair behind
// it, that one too; or a lone end of block. Dense pictures are mostly short
// pairs (a run of 0 and a level of +-1 take three bits in intra blocks), so
// one look often yields two levels, and the look-up chain (window, entry,
// shift) runs once for both. Eight bytes, each field read by its own narrow
// load rather than picked out of one word, which saves the loop a shift
// and a mask per field:
//   length_and_end  bits 0..5 the length of everything the entry takes
//                   (below 32), as in CodePair; bit 7 set when the block
//                   ends: an end of block follows inside the window and is
//                   taken, or the entry is a lone end of block;
//   first_place     the scan position of the first level, counted from
//                   the current one (its run);
//   advance         the advance of the scan position: both runs + 2 (the
//                   first run + 1 for one pair, 0 for an end of block), or
//                   kNoPairs when the window starts with nothing the entry
//                   can take;
//   last_place      the second level's place, in the same way (the first
//                   place again for one pair);
//   first_level, last_level  the levels (the first twice for one pair, so
//                   that writing both is writing it twice); DequantisedPairs
//                   replaces them with coefficients.
// A lone end of block puts both of its levels, zeros, behind the block's
// last scan position (kSparePlace): kZigzagWithSpare maps every place from
// there on to natural index 63, which no block syntax codes, so the writes
// leave the zero that the block holds there.
struct alignas(8) DoublePair {
  static constexpr uint8_t kNoPairs = 255;
  static constexpr uint8_t kSparePlace = 63;
  uint8_t length_and_end;
  uint8_t first_place;
  uint8_t advance;
  uint8_t last_place;
  int16_t first_level;
  int16_t last_level;
  constexpr int length() const { return length_and_end & 63; }
  constexpr bool then_end() const { return (length_and_end & 128) != 0; }
};
static_assert(sizeof(DoublePair) == 8);

using DoublePairTable = std::array<DoublePair, 1 << kWindowBits>;

// The zigzag scan order, then natural index 63 for the places behind it
// that lone ends of block write to: scan position + kSparePlace < 128.
inline constexpr std::array<uint8_t, 128> kZigzagWithSpare = [] {
  std::array<uint8_t, 128> order{};
  for (size_t p = 0; p < order.size(); ++p) order[p] = p < 64 ? kZigzag[p] : 63;
  return order;
}();

constexpr DoublePair MakeDoublePair(int length, bool then_end, uint32_t first_place, uint32_t advance,
                                    uint32_t last_place, int32_t first_level, int32_t last_level) {
  return {static_cast<uint8_t>(length | (then_end ? 128 : 0)), static_cast<uint8_t>(first_place),
          static_cast<uint8_t>(advance), static_cast<uint8_t>(last_place),
          static_cast<int16_t>(first_level), static_cast<int16_t>(last_level)};
}

// From the code pair table: the second pair is the entry of the window's
// remaining bits moved to its start; with zeros shifted in behind them, its
// entry is right exactly when its length fits those bits.
constexpr DoublePairTable MakeDoublePairTable(const CodePairTable& pairs) {
  DoublePairTable table{};
  constexpr uint32_t kMask = (1u << kWindowBits) - 1;
  constexpr uint32_t kSpare = DoublePair::kSparePlace;
  for (uint32_t bits = 0; bits < table.size(); ++bits) {
    const CodePair first = pairs[bits];
    if (first.end_of_block() && first.length() != 0) {
      table[bits] = MakeDoublePair(first.length(), true, kSpare, 0, kSpare, 0, 0);
      continue;
    }
    if (!first.with_level()) {
      table[bits] = MakeDoublePair(0, false, 0, DoublePair::kNoPairs, 0, 0, 0);
      continue;
    }
    const uint32_t first_place = first.run();
    const CodePair second = pairs[(bits << first.length()) & kMask];
    if (!first.then_end() && second.with_level() && first.length() + second.length() <= kWindowBits) {
      const uint32_t last_place = first_place + 1 + second.run();
      table[bits] = MakeDoublePair(first.length() + second.length(), second.then_end(), first_place,
                                   last_place + 1, last_place, first.level(), second.level());
    } else {
      table[bits] = MakeDoublePair(first.length(), first.then_end(), first_place, first_place + 1, first_place,
                                   first.level(), first.level());
    }
  }
  return table;
}

inline constexpr DoublePairTable kIntraDoublePairs = MakeDoublePairTable(kIntraPairs);
inline constexpr DoublePairTable kIntraDoublePairsA0 = MakeDoublePairTable(kIntraPairsA0);
inline constexpr DoublePairTable kResidualDoublePairsK2 = MakeDoublePairTable(kResidualPairsK2);
inline constexpr DoublePairTable kResidualDoublePairsK3 = MakeDoublePairTable(kResidualPairsK3);

constexpr const DoublePairTable& DoublePairsOf(RunSyntax syntax) {
  switch (syntax) {
    case RunSyntax::kIntra: return kIntraDoublePairs;
    case RunSyntax::kIntraA0: return kIntraDoublePairsA0;
    case RunSyntax::kResidualK2: return kResidualDoublePairsK2;
    case RunSyntax::kResidualK3: break;
  }
  return kResidualDoublePairsK3;
}

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_CODE_PAIR_TABLE_H_
