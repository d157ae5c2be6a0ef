// AVX-512 inverse DCT: four blocks at once (inverse_dct_avx512_ops.h).
// Compiled with the AVX-512 F, BW, DQ, VL and VBMI flags; only called when
// the CPU reports them.

#include "dsp/inverse_dct_avx512_ops.h"
#include "dsp/inverse_dct_x86.h"

namespace zelk {

void InverseDctBlocksAvx512(int16_t* blocks, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    int16_t* first = blocks + 64 * i;
    InverseDctSimd<Avx512Ops>(BlockQuad{{first, first + 64, first + 128, first + 192}});
  }
  if (i < count) InverseDctBlocksAvx2(blocks + 64 * i, count - i);
}

}  // namespace zelk
