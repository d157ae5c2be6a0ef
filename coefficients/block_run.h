// Decoding a unit's blocks (a macroblock's six, a kind A0 luma macroblock's
// four, one chroma block) in one call, on one working copy of the bit
// reader: the copy lives in registers across the blocks and the reader gets
// its state back once, before the caller records any damage.
//
// Unlike the single-block syntaxes, a run does not clear its blocks: they
// must be all zero on entry (the transforming stores leave them so), and a
// block's coded levels are the only coefficients it writes.
#ifndef ZELK_COEFFICIENTS_BLOCK_RUN_H_
#define ZELK_COEFFICIENTS_BLOCK_RUN_H_

#include <algorithm>
#include <cstdint>

#include "coefficients/block_result.h"

namespace zelk {

using CoefficientBlocks = int16_t (*)[64];

struct BlockRun {
  // The block that stopped the run (it failed, or the reader ran past the
  // data inside it), or the run's block count when none did.
  int stop = 0;
  BlockResult result = BlockResult::kDecoded;  // of the stopping block
  // Bit b set: every coefficient of block b but entry 0 is zero, so its
  // transform has constant rows.
  uint32_t dc_only = 0;
};

// `decode(block, b, reader, end)` decodes block b into zeroed `block` and
// sets `end` to the scan position its levels stop before. A stopping block
// is cleared again; the blocks before it keep their coefficients.
template <class Reader, class Decode>
BlockRun DecodeBlockRun(CoefficientBlocks blocks, int count, Reader& reader, Decode decode) {
  Reader local = reader;
  BlockRun run;
  for (run.stop = 0; run.stop < count; ++run.stop) {
    uint32_t end = 0;
    run.result = decode(blocks[run.stop], run.stop, local, end);
    if (run.result != BlockResult::kDecoded || local.Overrun()) [[unlikely]] {
      std::fill_n(blocks[run.stop], 64, int16_t{0});
      break;
    }
    // No level reaches scan position 1 or later: only entry 0 may be set.
    run.dc_only |= uint32_t{end <= 1} << run.stop;
  }
  TakeStateOf(reader, local);
  return run;
}

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_BLOCK_RUN_H_
