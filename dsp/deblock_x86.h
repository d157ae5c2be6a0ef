// x86 deblocking; the same bytes as DeblockLuma.
#ifndef ZELK_DSP_DEBLOCK_X86_H_
#define ZELK_DSP_DEBLOCK_X86_H_

#include <cstdint>
#include <span>

namespace zelk {

// AVX2 CPUs only.
void DeblockLumaAvx2(uint8_t* luma, int strength, int padded_height, int padded_width,
                     std::span<const uint8_t> map);

}  // namespace zelk

#endif  // ZELK_DSP_DEBLOCK_X86_H_
