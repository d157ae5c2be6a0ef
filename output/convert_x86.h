// x86 output converters: every size, the same bytes as the plain walks.
// Rows are converted 16 pixels at a time, and the pixels of a row beyond
// the last whole 16 by the plain per-pixel steps.
#ifndef ZELK_OUTPUT_CONVERT_X86_H_
#define ZELK_OUTPUT_CONVERT_X86_H_

#include <cstddef>
#include <cstdint>

#include "output/convert.h"

namespace zelk {

size_t ConvertToYuy2Sse2(const ConstPlanes& planes, int height, int width, uint8_t* output);
size_t ConvertToUyvySse2(const ConstPlanes& planes, int height, int width, uint8_t* output);
// Needs SSSE3 (byte shuffles for the three-byte pixels).
void ConvertToRgb24Ssse3(const ConstPlanes& planes, int height, int width, uint8_t* output);

}  // namespace zelk

#endif  // ZELK_OUTPUT_CONVERT_X86_H_
