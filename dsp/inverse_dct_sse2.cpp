// SSE2 inverse DCT: one block per call, eight columns per register.
#include <emmintrin.h>

#include "dsp/inverse_dct_sse2_ops.h"
#include "dsp/inverse_dct_x86.h"

namespace zelk {

void InverseDctSse2(int16_t* block) { InverseDctSimd<Sse2Ops>(block); }

void InverseDctBlocksSse2(int16_t* blocks, int count) {
  for (int i = 0; i < count; ++i) InverseDctSimd<Sse2Ops>(blocks + 64 * i);
}

}  // namespace zelk
