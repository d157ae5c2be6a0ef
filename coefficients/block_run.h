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

// Packed into one word, so that it travels in a register: as a struct of
// mixed sizes the compiler built it in memory and read it back whole, a
// stall on the store forwarding.
class BlockRun {
 public:
  constexpr BlockRun(int stop, BlockResult result, uint32_t dc_only)
      : bits_(static_cast<uint32_t>(stop) | static_cast<uint32_t>(result) << 8 | dc_only << 16) {}
  // The block that stopped the run (it failed, or the reader ran past the
  // data inside it), or the run's block count when none did.
  constexpr int stop() const { return static_cast<int>(bits_ & 255); }
  // The stopping block's result.
  constexpr BlockResult result() const { return static_cast<BlockResult>(bits_ >> 8 & 255); }
  // Bit b set: every coefficient of block b but entry 0 is zero, so its
  // transform has constant rows.
  constexpr uint32_t dc_only() const { return bits_ >> 16; }

 private:
  uint32_t bits_;
};

// `decode(block, b, reader, end)` decodes block b into zeroed `block` and
// sets `end` to the scan position its levels stop before. A stopping block
// is cleared again; the blocks before it keep their coefficients.
template <class Reader, class Decode>
BlockRun DecodeBlockRun(CoefficientBlocks blocks, int count, Reader& reader, Decode decode) {
  Reader local = reader;
  BlockResult result = BlockResult::kDecoded;
  uint32_t dc_only = 0;
  int b = 0;
  for (; b < count; ++b) {
    uint32_t end = 0;
    result = decode(blocks[b], b, local, end);
    if (result != BlockResult::kDecoded || local.Overrun()) [[unlikely]] {
      std::fill_n(blocks[b], 64, int16_t{0});
      break;
    }
    // No level reaches scan position 1 or later: only entry 0 may be set.
    dc_only |= uint32_t{end <= 1} << b;
  }
  TakeStateOf(reader, local);
  return BlockRun(b, result, dc_only);
}

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_BLOCK_RUN_H_
