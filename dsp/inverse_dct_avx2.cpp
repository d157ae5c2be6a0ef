// AVX2 inverse DCT: two blocks at once (inverse_dct_avx2_ops.h). Compiled
// with -mavx2; only called when the CPU reports AVX2.
#include "dsp/inverse_dct_avx2_ops.h"
#include "dsp/inverse_dct_x86.h"

namespace zelk {

void InverseDctBlocksAvx2(int16_t* blocks, int count) {
  int i = 0;
  for (; i + 2 <= count; i += 2) InverseDctSimd<Avx2Ops>(BlockPair{blocks + 64 * i, blocks + 64 * (i + 1)});
  if (i < count) InverseDctSse2(blocks + 64 * i);
}

}  // namespace zelk
