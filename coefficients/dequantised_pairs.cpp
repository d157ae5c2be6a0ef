#include "coefficients/dequantised_pairs.h"

#include <cstddef>
#include <cstring>

namespace zelk {

// Two entries at a time as eight 16-bit words, each entry's first two words
// (its lengths and places, kept) multiplied by 1 and its two levels by
// 2 * q, all modulo 2^16: one multiply of the compiler's vector type per two
// entries (its loop vectoriser, given the entry-by-entry loop, picked the
// levels out one by one, at six times the cost). With |L| <=
// kMaxWindowLevel (17) and q <= 20 the coefficient is at most 680 in
// magnitude; any other q wraps as the block syntaxes' own products do.
template <RunSyntax kSyntax>
void DequantisedPairs<kSyntax>::Build(int quantiser) {
  static_assert(sizeof(DoublePair) == 4 * sizeof(uint16_t) && offsetof(DoublePair, first_level) == 4 &&
                offsetof(DoublePair, last_level) == 6);
  quantiser_ = quantiser;
  const DoublePairTable& raw = DoublePairsOf(kSyntax);
  const uint16_t m = static_cast<uint16_t>(2 * static_cast<uint32_t>(quantiser));
  using Words = uint16_t __attribute__((vector_size(16)));
  const Words factor = {1, 1, m, m, 1, 1, m, m};
  for (size_t i = 0; i < raw.size(); i += 2) {
    Words words;
    std::memcpy(&words, &raw[i], sizeof words);
    words *= factor;
    std::memcpy(&entries_[i], &words, sizeof words);
  }
}

template class DequantisedPairs<RunSyntax::kIntra>;
template class DequantisedPairs<RunSyntax::kResidualK2>;
template class DequantisedPairs<RunSyntax::kIntraA0>;
template class DequantisedPairs<RunSyntax::kResidualK3>;

}  // namespace zelk
