/*
 * Builds one constant table of kernel pointers per instruction-set level and hands out the one the
 * running CPU can execute. The tables are computed at compile time, each by copying the level
 * below and overwriting entries, so a change to a lower table also reaches the higher ones unless
 * they replace that entry. The accessors return references or pointers to these shared constants,
 * and a null pointer means the level cannot run here. BestDsp tries the accessors from the highest
 * level down, so callers need no CPU checks of their own.
 */
#include "dsp/dsp.h"

#include "dsp/block_store.h"
#include "dsp/convert.h"
#include "dsp/convert_rows.h"
#include "dsp/copy.h"
#include "dsp/deblock.h"
#include "dsp/error_left.h"
#include "dsp/forward_dct.h"
#include "dsp/inverse_dct.h"
#include "dsp/quantise.h"
#include "dsp/trellis_path.h"
#include "dsp/source_blocks.h"

#if defined(__x86_64__)
#include "dsp/block_store_x86.h"
#include "dsp/convert_x86.h"
#include "dsp/deblock_x86.h"
#include "dsp/error_left_x86.h"
#include "dsp/forward_dct_x86.h"
#include "dsp/inverse_dct_x86.h"
#include "dsp/quantise_x86.h"
#include "dsp/trellis_path_x86.h"
#include "dsp/source_blocks_x86.h"
#endif

namespace zelk {
namespace {

// Each step of the ladder starts from the one below and replaces the
// entries its instruction set makes faster; an entry no step names keeps
// its plain version.
constexpr Dsp PlainTable() {
  // The initialisers must follow the member order of Dsp. A member left out would become null or
  // false, so a new kernel needs its plain version here first.
  return {
      .inverse_dct_blocks = InverseDctBlocks,
      .transform_put_blocks = PutTransformedBlocks,
      .transform_add_blocks = AddTransformedBlocks,
      .copy_16x16 = CopySquare16,
      .copy_8x8 = CopySquare8,
      .convert_yuy2 = ConvertToYuy2,
      .convert_uyvy = ConvertToUyvy,
      .convert_rgb24 = ConvertToRgb24,
      .convert_bgr = ConvertToBgrRows,
      .convert_rgb = ConvertToRgbRows,
      .convert_bgra = ConvertToBgraRows,
      .convert_rgba = ConvertToRgbaRows,
      .deblock_luma = DeblockLuma,
      .forward_dct_blocks = ForwardDctBlocks,
      .load_blocks = LoadBlocks,
      .difference_blocks = DifferenceBlocks,
      .quantise_for_trellis = QuantiseForTrellis,
      .quantise_macroblock = QuantiseMacroblock,
      .search_paths = SearchPaths,
      .least_error_left = LeastErrorLeft,
      .cached_bit_reader = false,
  };
}

#if defined(__x86_64__)
constexpr Dsp Sse2Table() {
  Dsp d = PlainTable();
  d.inverse_dct_blocks = InverseDctBlocksSse2;
  d.transform_put_blocks = PutTransformedBlocksSse2;
  d.transform_add_blocks = AddTransformedBlocksSse2;
  d.convert_yuy2 = ConvertToYuy2Sse2;
  d.convert_uyvy = ConvertToUyvySse2;
  d.forward_dct_blocks = ForwardDctBlocksSse2;
  d.least_error_left = LeastErrorLeftSse2;
  d.load_blocks = LoadBlocksSse2;
  d.difference_blocks = DifferenceBlocksSse2;
  d.convert_rgb24 = ConvertToRgb24Sse2;
  d.convert_bgr = ConvertToBgrRowsSse2;
  d.convert_rgb = ConvertToRgbRowsSse2;
  d.convert_bgra = ConvertToBgraRowsSse2;
  d.convert_rgba = ConvertToRgbaRowsSse2;
  // The higher tables inherit this flag by copying, so only the plain table reads bits through
  // BitReader.
  d.cached_bit_reader = true;
  return d;
}

// The packed converters, load_blocks, difference_blocks and least_error_left stay the SSE2
// versions at this level.
constexpr Dsp Avx2Table() {
  Dsp d = Sse2Table();
  d.inverse_dct_blocks = InverseDctBlocksAvx2;
  d.transform_put_blocks = PutTransformedBlocksAvx2;
  d.transform_add_blocks = AddTransformedBlocksAvx2;
  d.convert_rgb24 = ConvertToRgb24Avx2;
  d.convert_bgr = ConvertToBgrRowsAvx2;
  d.convert_rgb = ConvertToRgbRowsAvx2;
  d.convert_bgra = ConvertToBgraRowsAvx2;
  d.convert_rgba = ConvertToRgbaRowsAvx2;
  d.deblock_luma = DeblockLumaAvx2;
  d.forward_dct_blocks = ForwardDctBlocksAvx2;
  d.quantise_for_trellis = QuantiseForTrellisAvx2;
  d.quantise_macroblock = QuantiseMacroblockAvx2;
  return d;
}

constexpr Dsp Avx512Table() {
  Dsp d = Avx2Table();
  d.inverse_dct_blocks = InverseDctBlocksAvx512;
  d.transform_put_blocks = PutTransformedBlocksAvx512;
  d.transform_add_blocks = AddTransformedBlocksAvx512;
  d.convert_yuy2 = ConvertToYuy2Avx512;
  d.convert_uyvy = ConvertToUyvyAvx512;
  d.convert_rgb24 = ConvertToRgb24Avx512;
  d.convert_bgr = ConvertToBgrRowsAvx512;
  d.convert_rgb = ConvertToRgbRowsAvx512;
  d.convert_bgra = ConvertToBgraRowsAvx512;
  d.convert_rgba = ConvertToRgbaRowsAvx512;
  d.forward_dct_blocks = ForwardDctBlocksAvx512;
  // The lower tables all keep the plain SearchPaths; this is its first replacement.
  d.search_paths = SearchPathsAvx512;
  return d;
}

// The AVX-512 table keeps the AVX2 kernels it does not replace, and its own
// use the byte permutes of VBMI beside F, BW, DQ and VL.
bool HasAvx512() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
}
#endif

constexpr Dsp kPlain = PlainTable();
#if defined(__x86_64__)
constexpr Dsp kSse2 = Sse2Table();
constexpr Dsp kAvx2 = Avx2Table();
constexpr Dsp kAvx512 = Avx512Table();
#endif

}  // namespace

const Dsp& PlainDsp() { return kPlain; }

const Dsp* Sse2Dsp() {
#if defined(__x86_64__)
  // No CPU test is needed, because SSE2 is part of the x86-64 baseline.
  return &kSse2;
#else
  return nullptr;
#endif
}

const Dsp* Avx2Dsp() {
#if defined(__x86_64__)
  // The table may be built on any x86-64 machine, but its kernels would fault on a CPU without
  // AVX2, so the check guards handing it out.
  return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
#else
  return nullptr;
#endif
}

const Dsp* Avx512Dsp() {
#if defined(__x86_64__)
  return HasAvx512() ? &kAvx512 : nullptr;
#else
  return nullptr;
#endif
}

// Order matters: a CPU with AVX-512 also passes the AVX2 test, so the higher level must be asked
// first. One with AVX-512 F but no VBMI gets the AVX2 table. The CPU tests run again on each call.
const Dsp& BestDsp() {
  if (const Dsp* avx512 = Avx512Dsp()) return *avx512;
  if (const Dsp* avx2 = Avx2Dsp()) return *avx2;
  if (const Dsp* sse2 = Sse2Dsp()) return *sse2;
  // Reached only in builds for other processors, since Sse2Dsp is never null on x86-64.
  return kPlain;
}

}  // namespace zelk
