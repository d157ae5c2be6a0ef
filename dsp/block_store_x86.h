// x86 versions of the transforming stores; each writes exactly the bytes
// of its plain version in block_store.h.
#ifndef ZELK_DSP_BLOCK_STORE_X86_H_
#define ZELK_DSP_BLOCK_STORE_X86_H_

#include <cstddef>
#include <cstdint>

#include "coefficients/block_run.h"
#include "dsp/block_places.h"

namespace zelk {

// PutTransformedBlocks and AddTransformedBlocks: one block at a time with
// SSE2, two side by side with AVX2 (AVX2 CPUs only).
void PutTransformedBlocksSse2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);
void AddTransformedBlocksSse2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);
void PutTransformedBlocksAvx2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);
void AddTransformedBlocksAvx2(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);
// Four side by side with AVX-512 (AVX-512 CPUs only).
void PutTransformedBlocksAvx512(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);
void AddTransformedBlocksAvx512(CoefficientBlocks blocks, int count, uint32_t dc_only, const BlockPlaces& at);

}  // namespace zelk

#endif  // ZELK_DSP_BLOCK_STORE_X86_H_
