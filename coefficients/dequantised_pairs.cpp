#include "coefficients/dequantised_pairs.h"

#include <cstddef>

namespace zelk {

template <RunSyntax kSyntax>
void DequantisedPairs<kSyntax>::Build(int quantiser) {
  quantiser_ = quantiser;
  const DoublePairTable& raw = DoublePairsOf(kSyntax);
  for (size_t i = 0; i < raw.size(); ++i) {
    // With |L| <= kMaxWindowLevel (17) and q <= 20 the coefficient is at
    // most 680 in magnitude; any other q wraps as the block syntaxes' own
    // products do.
    entries_[i] = raw[i];
    entries_[i].first_level = static_cast<int16_t>(2 * quantiser * raw[i].first_level);
    entries_[i].last_level = static_cast<int16_t>(2 * quantiser * raw[i].last_level);
  }
}

template class DequantisedPairs<RunSyntax::kIntra>;
template class DequantisedPairs<RunSyntax::kResidualK2>;
template class DequantisedPairs<RunSyntax::kIntraA0>;
template class DequantisedPairs<RunSyntax::kResidualK3>;

}  // namespace zelk
