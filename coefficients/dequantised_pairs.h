// A run syntax's double code pair table (code_pair_table.h) with every
// level already dequantised for one quantiser of kinds A3 and A0: the level
// fields hold 2 * q * L, so a level goes from the look-up straight into the
// block. Built once per picture for the picture's quantiser and held in the
// picture's reconstruction context; the type names its syntax, so a table
// cannot be handed to the wrong block syntax.
#ifndef ZELK_COEFFICIENTS_DEQUANTISED_PAIRS_H_
#define ZELK_COEFFICIENTS_DEQUANTISED_PAIRS_H_

#include <cstdint>

#include "coefficients/code_pair_table.h"

namespace zelk {

template <RunSyntax kSyntax>
class DequantisedPairs {
 public:
  // Holds nothing until Build: a context's tables are only built for the
  // syntaxes its picture uses.
  DequantisedPairs() = default;
  explicit DequantisedPairs(int quantiser) { Build(quantiser); }

  void Build(int quantiser);
  int quantiser() const { return quantiser_; }
  const DoublePairTable& entries() const { return entries_; }

 private:
  int quantiser_ = 0;
  alignas(64) DoublePairTable entries_;
};

using IntraPairsA3 = DequantisedPairs<RunSyntax::kIntra>;
using ResidualPairsA3 = DequantisedPairs<RunSyntax::kResidualK2>;
using IntraPairsA0 = DequantisedPairs<RunSyntax::kIntraA0>;
using ResidualPairsA0 = DequantisedPairs<RunSyntax::kResidualK3>;

// One kind's tables for a picture: intra blocks always, residual blocks in
// delta pictures.
template <RunSyntax kIntraSyntax, RunSyntax kResidualSyntax>
struct PictureLevelTables {
  DequantisedPairs<kIntraSyntax> intra;
  DequantisedPairs<kResidualSyntax> residual;
};

using LevelTablesA3 = PictureLevelTables<RunSyntax::kIntra, RunSyntax::kResidualK2>;
using LevelTablesA0 = PictureLevelTables<RunSyntax::kIntraA0, RunSyntax::kResidualK3>;

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_DEQUANTISED_PAIRS_H_
