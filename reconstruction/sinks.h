// What a picture walk does with each unit it has decoded. The walks of
// reconstruction.h read the bits and judge them; their Sink receives the
// decoded blocks and the copies:
//   Macroblock(blocks, dc_only, modes, cur, ref, padded_width, mx, my): a
//     coded macroblock of the interleaved kinds;
//   Copy(cur, ref, padded_width, mx, my): a macroblock taken from `ref`;
//   Blocks(plane, intra, blocks, count, dc_only, cur, ref, stride, offset):
//     `count` blocks of a kind A0 plane pass, block b at offset[b];
//   CopySquare(size, cur, ref, stride, offset): a kind A0 unit taken from
//     `ref`, 16 x 16 in the luma pass, 8 x 8 in the chroma passes;
//   Map(map): the macroblock map of a delta picture, as read.
// Each leaves the blocks it receives zero, as the block runs need them.
#ifndef ZELK_RECONSTRUCTION_SINKS_H_
#define ZELK_RECONSTRUCTION_SINKS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "coefficients/block_run.h"
#include "dsp/block_places.h"
#include "dsp/dsp.h"
#include "dsp/planes.h"
#include "reconstruction/macroblock_store.h"
#include "zelk/result.h"

namespace zelk {

// Decoding: the samples go into the planes through the kernel table.
struct SampleSink {
  const Dsp* dsp = nullptr;

  void Macroblock(CoefficientBlocks blocks, uint32_t dc_only, const PlaneModes& modes, const Planes& cur,
                  const Planes& ref, int padded_width, int mx, int my) const {
    StoreMacroblock(*dsp, blocks, dc_only, modes, cur, ref, padded_width, mx, my);
  }
  void Copy(const Planes& cur, const Planes& ref, int padded_width, int mx, int my) const {
    CopyMacroblock(*dsp, cur, ref, padded_width, mx, my);
  }
  void Blocks(int, bool intra, CoefficientBlocks blocks, int count, uint32_t dc_only, uint8_t* cur,
              const uint8_t* ref, ptrdiff_t stride, const ptrdiff_t* offset) const {
    BlockPlaces at;
    for (int b = 0; b < count; ++b) {
      at.dst[b] = cur + offset[b];
      at.ref[b] = intra ? at.dst[b] : ref + offset[b];
      at.stride[b] = stride;
    }
    (intra ? dsp->transform_put_blocks : dsp->transform_add_blocks)(blocks, count, dc_only, at);
  }
  void CopySquare(int size, uint8_t* cur, const uint8_t* ref, ptrdiff_t stride, ptrdiff_t offset) const {
    (size == 16 ? dsp->copy_16x16 : dsp->copy_8x8)(cur + offset, ref + offset, stride);
  }
  void Map(std::span<const uint8_t>) const {}
};

// Inspection: no planes, only how the macroblocks are coded. Kind A0
// counts the modes of its luma pass.
struct CountSink {
  MacroblockCounts counts;

  void Macroblock(CoefficientBlocks blocks, uint32_t, const PlaneModes& modes, const Planes&, const Planes&, int,
                  int, int) {
    ++(modes[0] ? counts.intra : counts.residual);
    std::fill_n(blocks[0], 6 * 64, int16_t{0});
  }
  void Copy(const Planes&, const Planes&, int, int, int) { ++counts.copied; }
  void Blocks(int plane, bool intra, CoefficientBlocks blocks, int count, uint32_t, uint8_t*, const uint8_t*,
              ptrdiff_t, const ptrdiff_t*) {
    if (plane == 0) ++(intra ? counts.intra : counts.residual);
    std::fill_n(blocks[0], count * 64, int16_t{0});
  }
  void CopySquare(int size, uint8_t*, const uint8_t*, ptrdiff_t, ptrdiff_t) {
    if (size == 16) ++counts.copied;
  }
  void Map(std::span<const uint8_t> map) {
    counts.coded += static_cast<uint32_t>(std::count(map.begin(), map.end(), uint8_t{1}));
  }
};

}  // namespace zelk

#endif  // ZELK_RECONSTRUCTION_SINKS_H_
