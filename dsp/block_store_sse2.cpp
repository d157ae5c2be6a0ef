// SSE2 sample stores. _mm_packus_epi16 saturates 16-bit values to 0..255,
// which is ClampSample for every value a store can meet.
#include <emmintrin.h>

#include "dsp/block_store_x86.h"

namespace zelk {
namespace {

__m128i LoadRow8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
void StoreRow8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
__m128i LoadCoefficients(const int16_t* block, int row) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * row));
}

// Two rows of eight clamped samples: `packed` holds row r in its low half
// and row r + 1 in its high half.
void StoreRowPair(uint8_t* dst, ptrdiff_t stride, __m128i packed) {
  StoreRow8(dst, packed);
  StoreRow8(dst + stride, _mm_unpackhi_epi64(packed, packed));
}

}  // namespace

void PutBlockSse2(uint8_t* dst, ptrdiff_t stride, const int16_t* block) {
  for (int r = 0; r < 8; r += 2, dst += 2 * stride) {
    StoreRowPair(dst, stride,
                 _mm_packus_epi16(LoadCoefficients(block, r), LoadCoefficients(block, r + 1)));
  }
}

// Reference samples 0..255 plus transformed values -512..511 stay far inside
// 16 bits, so the plain 16-bit add is exact.
void AddBlockSse2(uint8_t* dst, const uint8_t* ref, ptrdiff_t stride, const int16_t* block) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2, dst += 2 * stride, ref += 2 * stride) {
    const __m128i top = _mm_add_epi16(_mm_unpacklo_epi8(LoadRow8(ref), zero), LoadCoefficients(block, r));
    const __m128i bottom =
        _mm_add_epi16(_mm_unpacklo_epi8(LoadRow8(ref + stride), zero), LoadCoefficients(block, r + 1));
    StoreRowPair(dst, stride, _mm_packus_epi16(top, bottom));
  }
}

}  // namespace zelk
