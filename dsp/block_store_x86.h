// SSE2 versions of the sample stores; each writes exactly the bytes of its
// plain version in block_store.h.
#ifndef ZELK_DSP_BLOCK_STORE_X86_H_
#define ZELK_DSP_BLOCK_STORE_X86_H_

#include <cstddef>
#include <cstdint>

namespace zelk {

void PutBlockSse2(uint8_t* dst, ptrdiff_t stride, const int16_t* block);
void AddBlockSse2(uint8_t* dst, const uint8_t* ref, ptrdiff_t stride, const int16_t* block);

}  // namespace zelk

#endif  // ZELK_DSP_BLOCK_STORE_X86_H_
