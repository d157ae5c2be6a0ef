// SSE2 block loads: a row of eight samples per step.
#include <emmintrin.h>

#include "dsp/source_blocks_x86.h"

namespace zelk {
namespace {

// Eight samples widened to 16 bits.
__m128i LoadRow(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

void LoadBlocksSse2(const BlockPlaces& at, int16_t (*out)[64]) {
  for (int b = 0; b < 6; ++b) {
    const uint8_t* row = at.dst[b];
    for (int r = 0; r < 8; ++r, row += at.stride[b]) Store(out[b] + 8 * r, LoadRow(row));
  }
}

// _mm_madd_epi16 adds the squares in pairs: each pair is at most
// 2 * 255^2, and the four 32-bit lanes together at most 384 * 255^2.
uint32_t DifferenceBlocksSse2(const BlockPlaces& at, int16_t (*source)[64], int16_t (*residual)[64]) {
  __m128i squares = _mm_setzero_si128();
  for (int b = 0; b < 6; ++b) {
    const uint8_t* s = at.dst[b];
    const uint8_t* p = at.ref[b];
    for (int r = 0; r < 8; ++r, s += at.stride[b], p += at.stride[b]) {
      const __m128i v = LoadRow(s);
      const __m128i d = _mm_sub_epi16(v, LoadRow(p));
      Store(source[b] + 8 * r, v);
      Store(residual[b] + 8 * r, d);
      squares = _mm_add_epi32(squares, _mm_madd_epi16(d, d));
    }
  }
  squares = _mm_add_epi32(squares, _mm_shuffle_epi32(squares, 0x4E));
  squares = _mm_add_epi32(squares, _mm_shuffle_epi32(squares, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(squares));
}

}  // namespace zelk
