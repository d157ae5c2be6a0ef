// The level loop the block syntaxes of every kind share: run/level pairs
// from scan `position` on, before scan position `end`. From the cache, the
// run/level pairs that lie in the window and leave a position behind them
// take one table look for up to two of them (the fast reader) or one (the
// lazy one), and so does an end of block right behind them; everything else
// goes code by code, by the kind's own rules. Inlined into the block runs,
// whose reader copy then stays in registers.
//
// Rules supplies:
//   int16_t Dequantise(int level, int n) const: the coefficient at natural
//     index n of a level;
//   const DoublePairTable& DoublePairs() const: the run code's double code
//     pairs, and int16_t Coefficient(int32_t field, int n) const, the
//     coefficient at natural index n of one of their level fields (the
//     table may hold the levels dequantised already);
//   template <class Reader>
//   bool PairByCodes(int16_t* block, Reader&, uint32_t& position,
//                    uint32_t end, BlockResult& result) const:
//     one run code and the level behind it, read code by code; true while
//     the block goes on, false once it has ended, with `result` set.
#ifndef ZELK_COEFFICIENTS_LEVEL_LOOP_H_
#define ZELK_COEFFICIENTS_LEVEL_LOOP_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "bitstream/cached_bit_reader.h"
#include "coefficients/block_result.h"
#include "coefficients/code_pair_table.h"
#include "coefficients/lazy_pair_table.h"
#include "coefficients/scan_order.h"

namespace zelk {

// What a table look did: took a pair or two with the block going on, ended
// the block, or met codes it cannot take, which then go code by code.
enum class WindowStep { kPair, kEnded, kByCodes };

// One look in the double code pair table, with kWindowBits cached. Entries
// without a pair advance by DoublePair::kNoPairs, past every end, so one
// comparison sends them and the pairs that reach the last position on to
// the code pair table (kByCodes). The position is a size_t here, so that
// indexing with it needs no widening on every look.
template <class Rules>
[[gnu::always_inline]] inline WindowStep DoublePairStep(int16_t* block, const Rules& rules, FastBitReader& reader,
                                                        size_t& position, size_t end) {
  const DoublePair& two = rules.DoublePairs()[PeekBits(reader, kWindowBits)];
  const size_t last = position + two.advance;
  if (last >= end) [[unlikely]] return WindowStep::kByCodes;
  SkipBits(reader, two.length());
  const int n = kZigzagWithSpare[position + two.first_place];
  const int m = kZigzagWithSpare[position + two.last_place];
  block[n] = rules.Coefficient(two.first_level, n);
  block[m] = rules.Coefficient(two.last_level, m);
  position = last;
  return two.then_end() ? WindowStep::kEnded : WindowStep::kPair;
}

// The lazy cache's window. Its cached bits are real and the bits below them
// zero, so a table entry read from them is right when its codes end within
// `count` bits. When they do not, the codes read from the real bits do not
// end within `count` bits either (the table reads a code bit by bit, and
// the bits agree up to `count`), so the next byte will be consumed and may
// be loaded: a run code, an end of block, or a level behind a run that
// leaves a position for it. The end of block behind a level is taken only
// when it is cached too.
namespace lazy_window_detail {

// The entry's run code is in the window and its run ends the block or
// passes its end: its level, if any, is never read.
inline bool RunEndsRange(CodePair pair, uint32_t position, uint32_t end) {
  return pair.length() != 0 && !pair.end_of_block() && position + pair.run() + 1 >= end;
}

// 1 unless the entry's own codes (the run code and, unless it is the end of
// block, the level) end within the cached bits; in arithmetic, so that the
// test costs one jump, not one per field.
template <class RunCode>
inline uint32_t Uncached(CodePair pair, int count) {
  const int own = pair.length() - (pair.then_end() ? RunCode::kEndBits : 0);
  const uint32_t past = static_cast<uint32_t>(count - own) >> 31;       // own > count
  const uint32_t no_codes = ((pair.bits & 0xC0) - 1) >> 31;            // neither a level nor the end
  return past | no_codes;
}

// The byte the code at the window's start proves is consumed, if it does;
// the caller has made sure the code is read whole (RunEndsRange). Past the
// window the table cannot tell whether the codes end before `count`, so
// nothing is proven there.
template <class RunCode>
inline void LoadProvenByte(LazyBitReader& reader, CodePair pair) {
  const uint32_t in_window = static_cast<uint32_t>(reader.count - kWindowBits) >> 31;
  LoadNextByteIf(reader, Uncached<RunCode>(pair, reader.count) & in_window);
}

}  // namespace lazy_window_detail

// One step: a look, the byte it proves is consumed, and a second look that
// sees it; a code not cached after that one byte is longer, and rare.
template <class RunCode, class Rules>
[[gnu::always_inline]] inline WindowStep LazyWindowStep(int16_t* block, const Rules& rules, LazyBitReader& reader,
                                                        uint32_t& position, uint32_t end) {
  using namespace lazy_window_detail;
  CodePair pair = RunCode::kPairs[PeekBits(reader, kWindowBits)];
  if (RunEndsRange(pair, position, end)) return WindowStep::kByCodes;
  LoadProvenByte<RunCode>(reader, pair);
  for (;;) {
    pair = RunCode::kPairs[PeekBits(reader, kWindowBits)];
    if (RunEndsRange(pair, position, end)) return WindowStep::kByCodes;
    if (!Uncached<RunCode>(pair, reader.count)) [[likely]] break;
    if (reader.count >= kWindowBits) return WindowStep::kByCodes;  // codes longer than the window
    LoadNextByte(reader);
  }
  const bool with_end = pair.then_end() && pair.length() <= reader.count;
  const int own = pair.length() - (pair.then_end() ? RunCode::kEndBits : 0);
  SkipBits(reader, with_end ? pair.length() : own);
  if (pair.end_of_block()) return WindowStep::kEnded;
  position += pair.run();
  const int n = kZigzag[position];
  block[n] = rules.Dequantise(pair.level(), n);
  ++position;
  return with_end ? WindowStep::kEnded : WindowStep::kPair;
}

// The lazy cache's pairs, one look and at most one byte each, while the pair
// at the window's start is cached: the look gives the pair and how far the
// code behind it reaches (lazy_pair_table.h), and that code is read (the
// block goes on behind the pair), so when it reaches the end of the cached
// bits or past it the next byte is loaded at once, not one look later (a
// code that ends exactly there uses up the last cached byte, and BitReader
// loads the next as soon as it has). The length is exact when the code
// ends within the cached bits (the look read real bits only) and otherwise
// longer than them, as in LazyWindowStep; a code that does not end inside
// the window counts as longer than the cached bits only while they lie
// inside it. Pairs the look cannot take or that are not cached (mostly a
// block's first, and codes longer than the bits the last step brought) go
// through LazyWindowStep.
template <class RunCode, class Rules>
[[gnu::always_inline]] inline WindowStep LazyPairRun(int16_t* block, const Rules& rules, LazyBitReader& reader,
                                                     uint32_t& position, uint32_t end) {
  for (;;) {
    const LazyPair e = LazyPairsOf(RunCode::kSyntax)[PeekBits(reader, kWindowBits)];
    // 1 <= own <= count: a pair, all of it cached.
    if (static_cast<uint32_t>(e.own() - 1) >= static_cast<uint32_t>(reader.count)) [[unlikely]] {
      const WindowStep step = LazyWindowStep<RunCode>(block, rules, reader, position, end);
      if (step != WindowStep::kPair) return step;
      continue;
    }
    if (e.end_of_block()) {
      SkipBits(reader, e.own());
      return WindowStep::kEnded;
    }
    if (position + e.run() + 1 >= end) return WindowStep::kByCodes;  // the run ends the block or passes its end
    const int count = reader.count;
    // The code behind: its level is read when its run leaves a position.
    // Measured from the pair's start, so that the proof waits on the look
    // and the count only, not on the skip.
    const int reach = e.own() + (position + e.run() + e.next_run() + 2 < end ? e.next_pair_length()
                                                                             : e.next_run_length());
    const uint32_t reaches_end = static_cast<uint32_t>(count - reach - 1) >> 31;      // reach >= count
    const uint32_t in_window = static_cast<uint32_t>(count - kWindowBits - 1) >> 31;  // count <= kWindowBits
    const bool with_end = e.then_end() && e.own() + RunCode::kEndBits <= count;
    SkipBits(reader, e.own() + (with_end ? RunCode::kEndBits : 0));
    position += e.run();
    const int n = kZigzag[position];
    block[n] = rules.Dequantise(e.level(), n);
    ++position;
    if (with_end) return WindowStep::kEnded;
    LoadNextByteIf(reader, reaches_end & in_window);
  }
}

// `position` is left where decoding stopped: no level lies at or after it.
// Positions no level reaches keep the zero the block held.
template <class RunCode, class Rules, class Reader>
[[gnu::always_inline]] inline BlockResult DecodeLevels(int16_t* block, const Rules& rules, Reader& reader,
                                                       uint32_t& position, uint32_t end) {
  BlockResult result = BlockResult::kDecoded;
  for (;;) {
    if constexpr (std::is_same_v<Reader, FastBitReader>) {
      // One top-up serves kLooksPerTopUp looks: it leaves at least 56 bits,
      // and a look takes at most kWindowBits.
      constexpr int kLooksPerTopUp = 4;
      static_assert(kLooksPerTopUp * kWindowBits <= 56);
      if (!TopUp(reader)) Need(reader, kLooksPerTopUp * kWindowBits);
      size_t at = position;
      WindowStep step = DoublePairStep(block, rules, reader, at, end);
      for (int look = 1; look < kLooksPerTopUp && step == WindowStep::kPair; ++look) {
        step = DoublePairStep(block, rules, reader, at, end);
      }
      position = static_cast<uint32_t>(at);
      if (step == WindowStep::kEnded) return result;
      if (step == WindowStep::kPair) continue;
      Need(reader, kWindowBits);
      const CodePair pair = RunCode::kPairs[PeekBits(reader, kWindowBits)];
      if (pair.with_level() && position + pair.run() + 1 < end) {
        SkipBits(reader, pair.length());
        position += pair.run();
        const int n = kZigzag[position];
        block[n] = rules.Dequantise(pair.level(), n);
        ++position;
        if (pair.then_end()) return result;
        continue;
      }
    } else if constexpr (std::is_same_v<Reader, LazyBitReader>) {
      const WindowStep step = LazyPairRun<RunCode>(block, rules, reader, position, end);
      if (step == WindowStep::kEnded) return result;
    }
    if (!rules.PairByCodes(block, reader, position, end, result)) return result;
  }
}

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_LEVEL_LOOP_H_
