// Pieces of the transforming stores (PutTransformedBlocks and
// AddTransformedBlocks) shared by the SSE2 and the AVX2 file: the constant
// rows of DC-only blocks, rows of samples out of 16-bit lanes, and the
// clearing of used coefficient blocks. SSE2 instructions only; inside an
// unnamed namespace, so each file keeps its own copies.
#ifndef ZELK_DSP_BLOCK_STORE_SIMD_H_
#define ZELK_DSP_BLOCK_STORE_SIMD_H_

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/block_places.h"
#include "transform/inverse_dct.h"

namespace zelk {
namespace {

inline __m128i LoadRow8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Rows r and r + 1 from the low and the high eight bytes of `packed`.
inline void StoreRowPair(uint8_t* dst, ptrdiff_t stride, __m128i packed) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), packed);
  // movhps: the high eight bytes straight to memory, with no alignment
  // asked of the address.
  _mm_storeh_pi(reinterpret_cast<__m64*>(dst + stride), _mm_castsi128_ps(packed));
}

inline __m128i LoadSteps(const std::array<int16_t, 8>& steps) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps.data()));
}

// The eight constant rows of a DC-only block, row r in lane r: the plain
// column pass's saturating steps (inverse_dct.h), every value in -512..511.
inline __m128i DcRows(int16_t dc) {
  const __m128i first = _mm_adds_epi16(_mm_set1_epi16(DcRowStart(dc)), LoadSteps(kDcRowFirst));
  return _mm_srai_epi16(_mm_adds_epi16(first, LoadSteps(kDcRowSecond)), 6);
}

// _mm_packus_epi16 saturates to 0..255, which is ClampSample for every
// value the stores meet.
inline void PutDcBlock(uint8_t* dst, ptrdiff_t stride, int16_t dc) {
  const __m128i rows = DcRows(dc);
  const __m128i bytes = _mm_packus_epi16(rows, rows);
  const __m128i twice = _mm_unpacklo_epi8(bytes, bytes);      // r0 r0 r1 r1 .. r7 r7
  const __m128i rows03 = _mm_unpacklo_epi16(twice, twice);    // r0 x4 .. r3 x4
  const __m128i rows47 = _mm_unpackhi_epi16(twice, twice);    // r4 x4 .. r7 x4
  StoreRowPair(dst, stride, _mm_unpacklo_epi32(rows03, rows03));
  StoreRowPair(dst + 2 * stride, stride, _mm_unpackhi_epi32(rows03, rows03));
  StoreRowPair(dst + 4 * stride, stride, _mm_unpacklo_epi32(rows47, rows47));
  StoreRowPair(dst + 6 * stride, stride, _mm_unpackhi_epi32(rows47, rows47));
}

// Reference samples 0..255 plus values -512..511 stay far inside 16 bits.
inline __m128i AddRow(const uint8_t* ref, __m128i values) {
  return _mm_add_epi16(_mm_unpacklo_epi8(LoadRow8(ref), _mm_setzero_si128()), values);
}

// `pairs` holds rows r, r, r + 1, r + 1, ... of the constant rows; the four
// rows from r go to dst.
inline void AddDcRows(uint8_t* dst, const uint8_t* ref, ptrdiff_t stride, __m128i pairs) {
  const __m128i r0 = _mm_shuffle_epi32(pairs, 0x00), r1 = _mm_shuffle_epi32(pairs, 0x55);
  const __m128i r2 = _mm_shuffle_epi32(pairs, 0xAA), r3 = _mm_shuffle_epi32(pairs, 0xFF);
  StoreRowPair(dst, stride, _mm_packus_epi16(AddRow(ref, r0), AddRow(ref + stride, r1)));
  StoreRowPair(dst + 2 * stride, stride,
               _mm_packus_epi16(AddRow(ref + 2 * stride, r2), AddRow(ref + 3 * stride, r3)));
}

inline void AddDcBlock(uint8_t* dst, const uint8_t* ref, ptrdiff_t stride, int16_t dc) {
  const __m128i rows = DcRows(dc);
  AddDcRows(dst, ref, stride, _mm_unpacklo_epi16(rows, rows));
  AddDcRows(dst + 4 * stride, ref + 4 * stride, stride, _mm_unpackhi_epi16(rows, rows));
}

// Rows r, r + 1 of block b's samples (16-bit lanes) stored at its place,
// clamped, or added to its reference samples first.
inline void PutRowPair(const BlockPlaces& at, int b, int r, __m128i top, __m128i bottom) {
  StoreRowPair(at.dst[b] + r * at.stride[b], at.stride[b], _mm_packus_epi16(top, bottom));
}

inline void AddRowPair(const BlockPlaces& at, int b, int r, __m128i top, __m128i bottom) {
  const ptrdiff_t stride = at.stride[b];
  const uint8_t* ref = at.ref[b] + r * stride;
  StoreRowPair(at.dst[b] + r * stride, stride, _mm_packus_epi16(AddRow(ref, top), AddRow(ref + stride, bottom)));
}

// A used block back to zero for the next block run.
inline void ClearBlock(int16_t* block) {
  for (int i = 0; i < 64; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), _mm_setzero_si128());
}

}  // namespace
}  // namespace zelk

#endif  // ZELK_DSP_BLOCK_STORE_SIMD_H_
