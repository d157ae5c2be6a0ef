// Table of the decoder's kernels. Every entry has a plain version; faster
// versions for a CPU replace entries and must give the same bytes.
#ifndef ZELK_DSP_DSP_H_
#define ZELK_DSP_DSP_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "coefficients/block_run.h"
#include "dsp/block_places.h"
#include "dsp/planes.h"
#include "dsp/error_left.h"
#include "dsp/quantise.h"
#include "dsp/trellis_path.h"

namespace zelk {

struct Dsp {
  // The inverse DCT alone, of `count` blocks 64 coefficients apart, in
  // place: for checking and measuring the transform apart from the stores.
  void (*inverse_dct_blocks)(int16_t* blocks, int count);
  // The transform and store of coded blocks in one step, which leaves the
  // blocks zero (PutTransformedBlocks, AddTransformedBlocks): how decoders
  // and the encoder rebuild samples.
  void (*transform_put_blocks)(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);
  void (*transform_add_blocks)(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);
  // Copied macroblocks: 16x16 luma, 8x8 chroma.
  void (*copy_16x16)(uint8_t* dst, const uint8_t* src, ptrdiff_t stride);
  void (*copy_8x8)(uint8_t* dst, const uint8_t* src, ptrdiff_t stride);
  // Output converters, every size.
  size_t (*convert_yuy2)(const ConstPlanes& planes, int height, int width, uint8_t* output);
  size_t (*convert_uyvy)(const ConstPlanes& planes, int height, int width, uint8_t* output);
  void (*convert_rgb24)(const ConstPlanes& planes, int height, int width, uint8_t* output);
  // RGB rows at any pitch (negative: bottom row first), in four byte orders
  // (dsp/convert_rows.h).
  void (*convert_bgr)(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
  void (*convert_rgb)(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
  void (*convert_bgra)(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
  void (*convert_rgba)(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
  // The deblocking filter over a picture's luma plane.
  void (*deblock_luma)(uint8_t* luma, int strength, int padded_height, int padded_width,
                       std::span<const uint8_t> map);
  // The encoder's kernels: the forward DCT of `count` blocks, a
  // macroblock's source blocks alone and with their residual over the
  // reference (dsp/source_blocks.h), the candidate levels of one block for
  // the trellis search and the dead-zone quantiser of a macroblock's blocks
  // side by side (dsp/quantise.h), the trellis search's shortest-path pass
  // (dsp/trellis_path.h), and the least cost a block's levels can leave,
  // for early mode decisions (dsp/error_left.h).
  void (*forward_dct_blocks)(const int16_t (*samples)[64], int count, float (*out)[64]);
  void (*load_blocks)(const BlockPlaces& at, int16_t (*out)[64]);
  uint32_t (*difference_blocks)(const BlockPlaces& at, int16_t (*source)[64], int16_t (*residual)[64]);
  void (*quantise_for_trellis)(const float* x, const QuantiserSteps& steps, float lambda, float min_gain,
                               TrellisEntries& out);
  void (*quantise_macroblock)(const float (*x)[64], uint32_t blocks, const MacroblockSteps& steps,
                              const float* start, int from, int end, float rounding, int16_t (*levels)[64],
                              ScanSums* sums);
  void (*search_paths)(TrellisPaths& paths, int count, int first, const float* run_cost);
  float (*least_error_left)(const float* x, const float* level_floor, float floor);
  // Bit data is read through a cached reader: FastBitReader where the
  // data's length is known, LazyBitReader otherwise; false: BitReader.
  bool cached_bit_reader;
};

// The plain versions only, with BitReader everywhere: the reference path.
const Dsp& PlainDsp();
// The fastest versions this CPU runs.
const Dsp& BestDsp();

// What BestDsp() picks from, for tests and benchmarks: the plain table with
// the SSE2 kernels (x86-64), that with the AVX2 kernels too, and that with
// the AVX-512 kernels (F, BW, DQ, VL and VBMI) too. Each null where the CPU
// or the build lacks them.
const Dsp* Sse2Dsp();
const Dsp* Avx2Dsp();
const Dsp* Avx512Dsp();

}  // namespace zelk

#endif  // ZELK_DSP_DSP_H_
