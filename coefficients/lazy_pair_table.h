// The lazy cache's code pair table: a run/level pair at the window's start
// and the length of the code behind it, in one look.
//
// LazyBitReader loads a byte only once the bits read so far prove the byte
// is consumed. A table look shows the current pair; the same look also
// shows how far the code behind it reaches, so the byte that code needs is
// loaded while the current pair is taken, not one look later: one look and
// one byte step per pair instead of two looks.
//
// How far the code behind reaches depends on the block's range: its level
// is read only when its run leaves a position for it. So an entry holds
// both lengths, that of the run code alone and that of the run code with
// its level, and the loop picks one.
#ifndef ZELK_COEFFICIENTS_LAZY_PAIR_TABLE_H_
#define ZELK_COEFFICIENTS_LAZY_PAIR_TABLE_H_

#include <array>
#include <cstdint>

#include "coefficients/code_pair_table.h"

namespace zelk {

// One entry in a word:
//   bits 0..3    own: the length of the pair's own codes (the run code and
//                its level, or a lone end of block); 0 when the window
//                holds no pair it can take (a run code or a level that
//                does not end inside it);
//   bit 4        then_end: an end of block follows the level in the window;
//   bit 5        end_of_block: the entry is a lone end of block;
//   bits 6..11   the run;
//   bits 12..17  the run of the code behind, when its run code ends in the
//                window (0 otherwise);
//   bits 18..21  the length of the code behind: its run code alone;
//   bits 22..25  and its run code with its level (the end of block's length
//                for an end of block). kBeyond when the code does not end
//                in the window, or the window leaves too few bits to tell;
//   bits 26..31  the level (signed; within +-kMaxWindowLevel).
struct LazyPair {
  static constexpr int kBeyond = 15;
  uint32_t bits = 0;
  constexpr int own() const { return static_cast<int>(bits & 15); }
  constexpr bool then_end() const { return (bits & 16) != 0; }
  constexpr bool end_of_block() const { return (bits & 32) != 0; }
  constexpr uint32_t run() const { return (bits >> 6) & 63; }
  constexpr uint32_t next_run() const { return (bits >> 12) & 63; }
  constexpr int next_run_length() const { return static_cast<int>((bits >> 18) & 15); }
  constexpr int next_pair_length() const { return static_cast<int>((bits >> 22) & 15); }
  constexpr int32_t level() const { return static_cast<int32_t>(bits) >> 26; }
};

using LazyPairTable = std::array<LazyPair, 1 << kWindowBits>;

namespace lazy_pair_detail {

constexpr bool IsResidual(RunSyntax syntax) {
  return syntax == RunSyntax::kResidualK2 || syntax == RunSyntax::kResidualK3;
}

// The code that starts `at` bits into the window: the lengths of its run
// code and of the whole code, and its run. A window too short to start a
// run code (intra run codes read two bits at once) gives kBeyond, which is
// safe to read as "at least what is left": every run code is at least as
// long as that.
constexpr uint32_t CodeBehind(uint32_t window, int at, RunSyntax syntax) {
  constexpr uint32_t kBeyond = LazyPair::kBeyond;
  constexpr uint32_t kNone = kBeyond << 18 | kBeyond << 22;
  code_pair_detail::Window w{window, at};
  if (!w.Has(IsResidual(syntax) ? 1 : 2)) return kNone;
  bool end_of_block = false;
  uint32_t run = 0;
  if (!code_pair_detail::TakeRun(w, syntax, end_of_block, run)) return kNone;
  const uint32_t run_length = static_cast<uint32_t>(w.at - at);
  if (end_of_block) return run_length << 18 | run_length << 22;
  int32_t level = 0;
  const uint32_t pair_length = code_pair_detail::TakeLevel(w, level) ? static_cast<uint32_t>(w.at - at) : kBeyond;
  return run << 12 | run_length << 18 | pair_length << 22;
}

}  // namespace lazy_pair_detail

constexpr LazyPairTable MakeLazyPairTable(RunSyntax syntax) {
  const CodePairTable& pairs = CodePairsOf(syntax);
  const int end_bits = lazy_pair_detail::IsResidual(syntax) ? 1 : 2;
  LazyPairTable table{};
  for (uint32_t window = 0; window < table.size(); ++window) {
    const CodePair first = pairs[window];
    if (first.end_of_block() && first.length() != 0) {
      table[window] = LazyPair{static_cast<uint32_t>(first.length()) | 32};
      continue;
    }
    if (!first.with_level()) continue;
    const int own = first.length() - (first.then_end() ? end_bits : 0);
    table[window] = LazyPair{static_cast<uint32_t>(own) | (first.then_end() ? 16u : 0u) | first.run() << 6 |
                             lazy_pair_detail::CodeBehind(window, own, syntax) |
                             static_cast<uint32_t>(first.level()) << 26};
  }
  return table;
}

// The fields are narrower than CodePair's: every run that ends in the
// window must still fit them.
constexpr bool RunsFit(const LazyPairTable& table, RunSyntax syntax) {
  const CodePairTable& pairs = CodePairsOf(syntax);
  for (uint32_t window = 0; window < table.size(); ++window) {
    const LazyPair e = table[window];
    if (e.own() == 0 || e.end_of_block()) continue;
    if (e.run() != pairs[window].run() || e.level() != pairs[window].level()) return false;
    if (e.next_run_length() != LazyPair::kBeyond &&
        e.next_run() != pairs[(window << e.own()) & ((1u << kWindowBits) - 1)].run()) {
      return false;
    }
  }
  return true;
}

inline constexpr LazyPairTable kIntraLazyPairs = MakeLazyPairTable(RunSyntax::kIntra);
inline constexpr LazyPairTable kIntraLazyPairsA0 = MakeLazyPairTable(RunSyntax::kIntraA0);
inline constexpr LazyPairTable kResidualLazyPairsK2 = MakeLazyPairTable(RunSyntax::kResidualK2);
inline constexpr LazyPairTable kResidualLazyPairsK3 = MakeLazyPairTable(RunSyntax::kResidualK3);

static_assert(RunsFit(kIntraLazyPairs, RunSyntax::kIntra) && RunsFit(kIntraLazyPairsA0, RunSyntax::kIntraA0) &&
              RunsFit(kResidualLazyPairsK2, RunSyntax::kResidualK2) &&
              RunsFit(kResidualLazyPairsK3, RunSyntax::kResidualK3));

constexpr const LazyPairTable& LazyPairsOf(RunSyntax syntax) {
  switch (syntax) {
    case RunSyntax::kIntra: return kIntraLazyPairs;
    case RunSyntax::kIntraA0: return kIntraLazyPairsA0;
    case RunSyntax::kResidualK2: return kResidualLazyPairsK2;
    case RunSyntax::kResidualK3: break;
  }
  return kResidualLazyPairsK3;
}

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_LAZY_PAIR_TABLE_H_
