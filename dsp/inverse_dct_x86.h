// The x86 inverse DCT kernels. Each gives, block for block, exactly the
// bytes of InverseDct.
#ifndef ZELK_DSP_INVERSE_DCT_X86_H_
#define ZELK_DSP_INVERSE_DCT_X86_H_

#include <cstdint>

namespace zelk {

// One block, in place.
void InverseDctSse2(int16_t* block);
// `count` blocks 64 coefficients apart, in place.
void InverseDctBlocksSse2(int16_t* blocks, int count);
// Two blocks per step; AVX2 CPUs only.
void InverseDctBlocksAvx2(int16_t* blocks, int count);
// Four blocks per step; AVX-512 CPUs only.
void InverseDctBlocksAvx512(int16_t* blocks, int count);

}  // namespace zelk

#endif  // ZELK_DSP_INVERSE_DCT_X86_H_
