// Kind A3 and A0 block syntaxes: one quantiser q for every level, level L
// dequantised to 2*q*L with |L| <= 341; the kinds differ in their run codes
// and coded ranges.
#ifndef ZELK_COEFFICIENTS_BLOCK_SYNTAX_A3A0_H_
#define ZELK_COEFFICIENTS_BLOCK_SYNTAX_A3A0_H_

#include <cstdint>

#include "bitstream/bit_reader.h"
#include "bitstream/fast_bit_reader.h"
#include "coefficients/block_result.h"
#include "coefficients/block_run.h"
#include "coefficients/dequantised_pairs.h"

namespace zelk {

// Each writes all 64 coefficients of `block` (natural order) on success.
// The quantiser is the table's (dequantised_pairs.h). Reader is BitReader,
// FastBitReader or LazyBitReader; all give the same results.
template <class Reader>
BlockResult DecodeIntraBlockA3(int16_t* block, const IntraPairsA3& pairs, Reader& reader);
template <class Reader>
BlockResult DecodeResidualBlockA3(int16_t* block, const ResidualPairsA3& pairs, Reader& reader);
template <class Reader>
BlockResult DecodeIntraBlockA0(int16_t* block, const IntraPairsA0& pairs, Reader& reader);
template <class Reader>
BlockResult DecodeResidualBlockA0(int16_t* block, const ResidualPairsA0& pairs, Reader& reader);

// The same syntaxes over `count` zeroed blocks in a row (block_run.h).
template <class Reader>
BlockRun DecodeIntraBlocksA3(CoefficientBlocks blocks, int count, const IntraPairsA3& pairs, Reader& reader);
template <class Reader>
BlockRun DecodeResidualBlocksA3(CoefficientBlocks blocks, int count, const ResidualPairsA3& pairs, Reader& reader);
template <class Reader>
BlockRun DecodeIntraBlocksA0(CoefficientBlocks blocks, int count, const IntraPairsA0& pairs, Reader& reader);
template <class Reader>
BlockRun DecodeResidualBlocksA0(CoefficientBlocks blocks, int count, const ResidualPairsA0& pairs, Reader& reader);

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_BLOCK_SYNTAX_A3A0_H_
