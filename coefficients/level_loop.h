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
template <class RunCode, class Rules>
[[gnu::always_inline]] inline WindowStep LazyWindowStep(int16_t* block, const Rules& rules, LazyBitReader& reader,
                                                        uint32_t& position, uint32_t end) {
  Need(reader, 1);
  for (;;) {
    const CodePair pair = RunCode::kPairs[PeekBits(reader, kWindowBits)];
    if (pair.end_of_block()) {
      if (pair.length() <= reader.count) {
        SkipBits(reader, pair.length());
        return WindowStep::kEnded;
      }
    } else if (pair.length() != 0 && position + pair.run() + 1 >= end) {
      return WindowStep::kByCodes;  // the run ends the block or passes its end
    } else if (pair.with_level()) {
      const int own = pair.length() - (pair.then_end() ? RunCode::kEndBits : 0);
      if (own <= reader.count) {
        const bool with_end = pair.then_end() && pair.length() <= reader.count;
        SkipBits(reader, with_end ? pair.length() : own);
        position += pair.run();
        const int n = kZigzag[position];
        block[n] = rules.Dequantise(pair.level(), n);
        ++position;
        return with_end ? WindowStep::kEnded : WindowStep::kPair;
      }
    }
    if (reader.count >= kWindowBits) return WindowStep::kByCodes;  // codes longer than the window
    LoadNextByte(reader);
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
      const WindowStep step = LazyWindowStep<RunCode>(block, rules, reader, position, end);
      if (step == WindowStep::kEnded) return result;
      if (step == WindowStep::kPair) continue;
    }
    if (!rules.PairByCodes(block, reader, position, end, result)) return result;
  }
}

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_LEVEL_LOOP_H_
