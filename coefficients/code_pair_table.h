// Decoding a run code and the level code behind it in one look at the
// cache. The table of a run syntax is indexed by the next kWindowBits bits
// and says how long the run code is and what it gives, and, when the level
// code behind it also lies inside the window, that code's length and value.
// Codes that reach beyond the window (long Rice codes) are left to the
// code-by-code functions. Bits past the data's end are zeros in the cache,
// as they are to BitReader, and no code in the table has a zero prefix
// that could run off the end, so the table gives exactly the bits, values
// and overrun of the code-by-code reads.
#ifndef ZELK_COEFFICIENTS_CODE_PAIR_TABLE_H_
#define ZELK_COEFFICIENTS_CODE_PAIR_TABLE_H_

#include <array>
#include <cstdint>

namespace zelk {

inline constexpr int kWindowBits = 10;

struct CodePair {
  uint8_t run_length = 0;   // bits of the run code; 0: not inside the window
  uint8_t level_length = 0; // bits of the level code; 0: not inside the window
  uint8_t end_of_block = 0; // the run code is the end of the block
  uint8_t run = 0;
  uint16_t level_code = 0;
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
constexpr bool TakeRun(Window& w, RunSyntax syntax, CodePair& pair) {
  uint32_t m = 0;
  if (syntax == RunSyntax::kResidualK2 || syntax == RunSyntax::kResidualK3) {
    if (w.Take(1) == 0) {
      pair.end_of_block = 1;
      return true;
    }
    if (!TakeRice(w, syntax == RunSyntax::kResidualK2 ? 2 : 3, m)) return false;
    pair.run = static_cast<uint8_t>(m);
    return true;
  }
  if (w.Take(1) == 0) {
    if (syntax == RunSyntax::kIntra) return true;  // run 0
    pair.run = static_cast<uint8_t>(w.Take(1));
    return true;
  }
  if (w.Take(1) == 0) {
    pair.end_of_block = 1;
    return true;
  }
  if (!TakeRice(w, 2, m)) return false;
  pair.run = static_cast<uint8_t>(m + (syntax == RunSyntax::kIntra ? 1 : 2));
  return true;
}

// Level code: "0 b" 1 + b, "1" Rice(2) r + 3.
constexpr bool TakeLevel(Window& w, uint32_t& code) {
  if (!w.Has(1)) return false;
  if (w.Take(1) == 0) {
    if (!w.Has(1)) return false;
    code = 1 + w.Take(1);
    return true;
  }
  uint32_t r = 0;
  if (!TakeRice(w, 2, r)) return false;
  code = r + 3;
  return true;
}

}  // namespace code_pair_detail

constexpr CodePairTable MakeCodePairTable(RunSyntax syntax) {
  CodePairTable table{};
  for (uint32_t bits = 0; bits < table.size(); ++bits) {
    code_pair_detail::Window w{bits};
    CodePair pair;
    if (!code_pair_detail::TakeRun(w, syntax, pair)) continue;
    pair.run_length = static_cast<uint8_t>(w.at);
    uint32_t code = 0;
    const int level_start = w.at;
    if (!pair.end_of_block && code_pair_detail::TakeLevel(w, code)) {
      pair.level_length = static_cast<uint8_t>(w.at - level_start);
      pair.level_code = static_cast<uint16_t>(code);
    }
    table[bits] = pair;
  }
  return table;
}

inline constexpr CodePairTable kIntraPairs = MakeCodePairTable(RunSyntax::kIntra);
inline constexpr CodePairTable kIntraPairsA0 = MakeCodePairTable(RunSyntax::kIntraA0);
inline constexpr CodePairTable kResidualPairsK2 = MakeCodePairTable(RunSyntax::kResidualK2);
inline constexpr CodePairTable kResidualPairsK3 = MakeCodePairTable(RunSyntax::kResidualK3);

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_CODE_PAIR_TABLE_H_
