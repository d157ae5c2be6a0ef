#include "dsp/dsp.h"

#include "dsp/convert.h"
#include "dsp/deblock.h"
#include "dsp/block_store.h"
#include "transform/inverse_dct.h"

#if defined(__x86_64__)
#include "dsp/convert_x86.h"
#include "dsp/deblock_x86.h"
#include "dsp/block_store_x86.h"
#include "dsp/inverse_dct_x86.h"
#endif

namespace zelk {
namespace {

constexpr Dsp kPlain = {InverseDct,           InverseDctBlocks,     PutBlock,      AddBlock,
                        PutTransformedBlocks, AddTransformedBlocks, CopySquare16,  CopySquare8,
                        ConvertToYuy2,        ConvertToUyvy,        ConvertToRgb24, DeblockLuma,
                        false};

#if defined(__x86_64__)
constexpr Dsp kSse2 = {InverseDctSse2,           InverseDctBlocksSse2,     PutBlockSse2,      AddBlockSse2,
                       PutTransformedBlocksSse2, AddTransformedBlocksSse2, CopySquare16,      CopySquare8,
                       ConvertToYuy2Sse2,        ConvertToUyvySse2,        ConvertToRgb24,    DeblockLuma,
                       true};
constexpr Dsp kAvx2 = {InverseDctSse2,           InverseDctBlocksAvx2,     PutBlockSse2,       AddBlockSse2,
                       PutTransformedBlocksAvx2, AddTransformedBlocksAvx2, CopySquare16,       CopySquare8,
                       ConvertToYuy2Sse2,        ConvertToUyvySse2,        ConvertToRgb24Avx2, DeblockLumaAvx2,
                       true};
#endif

}  // namespace

const Dsp& PlainDsp() { return kPlain; }

const Dsp* Sse2Dsp() {
#if defined(__x86_64__)
  return &kSse2;
#else
  return nullptr;
#endif
}

const Dsp* Avx2Dsp() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
#else
  return nullptr;
#endif
}

const Dsp& BestDsp() {
  if (const Dsp* avx2 = Avx2Dsp()) return *avx2;
  if (const Dsp* sse2 = Sse2Dsp()) return *sse2;
  return kPlain;
}

}  // namespace zelk
