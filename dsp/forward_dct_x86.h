// The x86 forward DCT kernels. Each gives, block for block, exactly the
// floats of ForwardDct.
#ifndef ZELK_DSP_FORWARD_DCT_X86_H_
#define ZELK_DSP_FORWARD_DCT_X86_H_

#include <cstdint>

namespace zelk {

void ForwardDctBlocksSse2(const int16_t (*samples)[64], int count, float (*out)[64]);
// AVX2 CPUs only.
void ForwardDctBlocksAvx2(const int16_t (*samples)[64], int count, float (*out)[64]);
// Two blocks at once; CPUs with the AVX-512 table's features only.
void ForwardDctBlocksAvx512(const int16_t (*samples)[64], int count, float (*out)[64]);

}  // namespace zelk

#endif  // ZELK_DSP_FORWARD_DCT_X86_H_
