// The inverse DCT kernels' plain versions (constants in
// transform/inverse_dct.h); the kernel table may hold faster ones.
#ifndef ZELK_DSP_INVERSE_DCT_H_
#define ZELK_DSP_INVERSE_DCT_H_

#include <cstdint>

namespace zelk {

// Transforms `block` (64 coefficients, natural order) in place into sample
// values in -512..511.
void InverseDct(int16_t* block);
// InverseDct of `count` blocks 64 coefficients apart.
void InverseDctBlocks(int16_t* blocks, int count);

}  // namespace zelk

#endif  // ZELK_DSP_INVERSE_DCT_H_
