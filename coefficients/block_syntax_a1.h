// Kind A1 block syntaxes: intra blocks (DC, levels at scan positions 1..31)
// and residual blocks (levels at positions 0..19), dequantised with a
// quantisation matrix.
#ifndef ZELK_COEFFICIENTS_BLOCK_SYNTAX_A1_H_
#define ZELK_COEFFICIENTS_BLOCK_SYNTAX_A1_H_

#include <cstdint>

#include "bitstream/bit_reader.h"
#include "bitstream/fast_bit_reader.h"
#include "coefficients/block_result.h"
#include "coefficients/block_run.h"
#include "coefficients/quant_tables_a1.h"

namespace zelk {

// Both clear `block` (natural order) and fill it with the coded coefficients.
// Reader is BitReader, FastBitReader or LazyBitReader; all give the same
// results.
template <class Reader>
BlockResult DecodeIntraBlockA1(int16_t* block, const QuantTable& quant, Reader& reader);
template <class Reader>
BlockResult DecodeResidualBlockA1(int16_t* block, const QuantTable& quant, Reader& reader);

// A macroblock's six zeroed blocks in a row (block_run.h): blocks 0..3 with
// the luma matrix, 4 and 5 with the chroma matrix.
template <class Reader>
BlockRun DecodeIntraMacroblockA1(CoefficientBlocks blocks, const QuantTable& luma, const QuantTable& chroma,
                                 Reader& reader);
template <class Reader>
BlockRun DecodeResidualMacroblockA1(CoefficientBlocks blocks, const QuantTable& luma,
                                    const QuantTable& chroma, Reader& reader);

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_BLOCK_SYNTAX_A1_H_
