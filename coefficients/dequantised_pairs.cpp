#include "coefficients/dequantised_pairs.h"

#include <cstddef>

namespace zelk {
namespace {

// The coefficient of level `level` under quantiser q, as the block syntaxes
// compute it: with |L| <= kMaxWindowLevel and q <= 20 it is at most 600 in
// magnitude, and any other q wraps exactly as theirs does.
uint64_t DequantisedField(int32_t level, int quantiser) {
  return static_cast<uint16_t>(static_cast<int16_t>(2 * quantiser * level));
}

}  // namespace

template <RunSyntax kSyntax>
void DequantisedPairs<kSyntax>::Build(int quantiser) {
  quantiser_ = quantiser;
  const DoublePairTable& raw = DoublePairsOf(kSyntax);
  for (size_t i = 0; i < raw.size(); ++i) {
    const DoublePair pair = raw[i];
    entries_[i].bits = (pair.bits & 0xFFFFFFFFu) | DequantisedField(pair.first_level(), quantiser) << 32 |
                       DequantisedField(pair.last_level(), quantiser) << 48;
  }
}

template class DequantisedPairs<RunSyntax::kIntra>;
template class DequantisedPairs<RunSyntax::kResidualK2>;
template class DequantisedPairs<RunSyntax::kIntraA0>;
template class DequantisedPairs<RunSyntax::kResidualK3>;

}  // namespace zelk
