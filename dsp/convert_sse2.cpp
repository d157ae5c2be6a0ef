// SSE2 packed conversion: 16 pixels of a row and their eight chroma pairs
// interleave into 32 output bytes with two byte unpacks.
#include <emmintrin.h>

#include "dsp/convert_x86.h"

namespace zelk {
namespace {

template <bool kYuy2>
size_t ConvertToPackedSse2(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  const int whole = width & ~15;
  uint8_t* out = output;
  for (int i = 0; i < height; ++i) {
    const uint8_t* y = planes.y + i * luma_stride;
    const uint8_t* u = planes.u + (i / 2) * chroma_stride;
    const uint8_t* v = planes.v + (i / 2) * chroma_stride;
    for (int j = 0; j < whole; j += 16, out += 32) {
      const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + j));
      const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + j / 2)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + j / 2)));
      const __m128i first = kYuy2 ? _mm_unpacklo_epi8(luma, uv) : _mm_unpacklo_epi8(uv, luma);
      const __m128i second = kYuy2 ? _mm_unpackhi_epi8(luma, uv) : _mm_unpackhi_epi8(uv, luma);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
    }
    // The rest of the row, up to the group that may reach column W.
    for (int j = whole; j < width; j += 2, out += 4) {
      out[kYuy2 ? 0 : 1] = y[j];
      out[kYuy2 ? 1 : 0] = u[j / 2];
      out[kYuy2 ? 2 : 3] = y[j + 1];
      out[kYuy2 ? 3 : 2] = v[j / 2];
    }
  }
  return static_cast<size_t>(out - output);
}

}  // namespace

size_t ConvertToYuy2Sse2(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  return ConvertToPackedSse2<true>(planes, height, width, output);
}

size_t ConvertToUyvySse2(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  return ConvertToPackedSse2<false>(planes, height, width, output);
}

}  // namespace zelk
