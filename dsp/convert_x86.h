// x86 output converters: every size, the same bytes as the plain walks.
// Rows go many pixels at a time; what is left of a row takes the plain
// per-pixel steps.
#ifndef ZELK_DSP_CONVERT_X86_H_
#define ZELK_DSP_CONVERT_X86_H_

#include <cstddef>
#include <cstdint>

#include "dsp/convert.h"

namespace zelk {

size_t ConvertToYuy2Sse2(const ConstPlanes& planes, int height, int width, uint8_t* output);
size_t ConvertToUyvySse2(const ConstPlanes& planes, int height, int width, uint8_t* output);
void ConvertToRgb24Sse2(const ConstPlanes& planes, int height, int width, uint8_t* output);
void ConvertToBgrRowsSse2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
void ConvertToRgbRowsSse2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
void ConvertToBgraRowsSse2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
void ConvertToRgbaRowsSse2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
// AVX2 CPUs only.
void ConvertToRgb24Avx2(const ConstPlanes& planes, int height, int width, uint8_t* output);
void ConvertToBgrRowsAvx2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
void ConvertToRgbRowsAvx2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
void ConvertToBgraRowsAvx2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
void ConvertToRgbaRowsAvx2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
// CPUs with AVX-512 F, BW, DQ, VL and VBMI only.
size_t ConvertToYuy2Avx512(const ConstPlanes& planes, int height, int width, uint8_t* output);
size_t ConvertToUyvyAvx512(const ConstPlanes& planes, int height, int width, uint8_t* output);
void ConvertToRgb24Avx512(const ConstPlanes& planes, int height, int width, uint8_t* output);
void ConvertToBgrRowsAvx512(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
void ConvertToRgbRowsAvx512(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
void ConvertToBgraRowsAvx512(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);
void ConvertToRgbaRowsAvx512(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch);

}  // namespace zelk

#endif  // ZELK_DSP_CONVERT_X86_H_
