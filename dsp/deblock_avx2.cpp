// AVX2 deblocking: 16 edge positions at a time, the vertical edges through
// a transposed copy of their columns. Every step is the plain
// filter's step on 16 columns side by side: the differences, activity and
// medians in 16-bit lanes; the edge weight, float(threshold / activity),
// by a double division rounded to float as the plain filter does it; the
// pair corrections as exact double products truncated towards zero. The
// threshold is 5 * strength, a whole number, so the plain filter's float
// comparisons of the activity with it and with twice it are the integer
// comparisons used here. Compiled with -mavx2; only called when the CPU
// reports AVX2.
#include <immintrin.h>

#include "dsp/deblock_x86.h"

namespace zelk {
namespace {

__m256i LoadRow16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__m256i MedianOf3(__m256i a, __m256i b, __m256i c) {
  return _mm256_max_epi16(_mm256_min_epi16(a, b), _mm256_min_epi16(_mm256_max_epi16(a, b), c));
}

// Four columns' (diff - median) * scale truncated, as 32-bit lanes.
__m128i TruncatedProduct(__m128i difference, __m256d scale) {
  return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(difference), scale));
}

// The 16 columns' products; `scale` holds four columns per register.
__m256i TruncatedProducts(__m256i difference, const __m256d scale[4]) {
  const __m256i low = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(difference));    // columns 0..7
  const __m256i high = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(difference, 1));  // 8..15
  const __m128i v0 = TruncatedProduct(_mm256_castsi256_si128(low), scale[0]);
  const __m128i v1 = TruncatedProduct(_mm256_extracti128_si256(low, 1), scale[1]);
  const __m128i v2 = TruncatedProduct(_mm256_castsi256_si128(high), scale[2]);
  const __m128i v3 = TruncatedProduct(_mm256_extracti128_si256(high, 1), scale[3]);
  // |v| <= 1020: the packs are exact.
  return _mm256_set_m128i(_mm_packs_epi32(v2, v3), _mm_packs_epi32(v0, v1));
}

// 0 where |v| <= 3, otherwise (3 |v|) >> 4 with the sign of v.
__m256i Correction(__m256i v) {
  const __m256i magnitude = _mm256_abs_epi16(v);
  const __m256i u = _mm256_srli_epi16(_mm256_mullo_epi16(magnitude, _mm256_set1_epi16(3)), 4);
  const __m256i keep = _mm256_cmpgt_epi16(magnitude, _mm256_set1_epi16(3));
  return _mm256_sign_epi16(_mm256_and_si256(u, keep), v);
}

__m256i Clamp255(__m256i v) {
  return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

void StoreRow16(uint8_t* p, __m256i v) {
  const __m256i packed = _mm256_packus_epi16(v, v);  // columns 0..7 | 8..15 in each half's low bytes
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08)));
}

// The edge between rows q0 - stride and q0, 16 columns.
void FilterHorizontalEdge16(uint8_t* q0_at, ptrdiff_t stride, int threshold) {
  uint8_t* const s = q0_at;
  const __m256i p2 = LoadRow16(s - 3 * stride), p1 = LoadRow16(s - 2 * stride);
  const __m256i p0 = LoadRow16(s - stride), q0 = LoadRow16(s);
  const __m256i q1 = LoadRow16(s + stride), q2 = LoadRow16(s + 2 * stride);
  auto twice_difference = [](__m256i a, __m256i b) { return _mm256_slli_epi16(_mm256_sub_epi16(a, b), 1); };
  const __m256i d0 = twice_difference(p2, p1), d1 = twice_difference(p1, p0);
  const __m256i d2 = twice_difference(p0, q0), d3 = twice_difference(q0, q1);
  const __m256i d4 = twice_difference(q1, q2);
  const __m256i activity = _mm256_add_epi16(_mm256_add_epi16(_mm256_abs_epi16(d0), _mm256_abs_epi16(d1)),
                                            _mm256_add_epi16(_mm256_abs_epi16(d3), _mm256_abs_epi16(d4)));
  const __m256i active = _mm256_cmpgt_epi16(activity, _mm256_set1_epi16(static_cast<int16_t>(threshold)));
  const __m256i below_twice = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(2 * threshold)), activity);
  const __m256i outer = _mm256_or_si256(_mm256_andnot_si256(active, _mm256_set1_epi16(-1)), below_twice);

  // Weights 1.0 where the edge is not active, float(threshold / activity)
  // elsewhere (lanes of activity 0 are never active).
  __m256d weight[4], half_weight[4];
  const __m256i activity32[2] = {_mm256_cvtepi16_epi32(_mm256_castsi256_si128(activity)),
                                 _mm256_cvtepi16_epi32(_mm256_extracti128_si256(activity, 1))};
  const __m256i active32[2] = {_mm256_cvtepi16_epi32(_mm256_castsi256_si128(active)),
                               _mm256_cvtepi16_epi32(_mm256_extracti128_si256(active, 1))};
  const __m256d threshold_d = _mm256_set1_pd(static_cast<double>(threshold));
  for (int g = 0; g < 4; ++g) {
    const __m128i a = g % 2 ? _mm256_extracti128_si256(activity32[g / 2], 1) : _mm256_castsi256_si128(activity32[g / 2]);
    const __m128i m = g % 2 ? _mm256_extracti128_si256(active32[g / 2], 1) : _mm256_castsi256_si128(active32[g / 2]);
    const __m256d quotient = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_div_pd(threshold_d, _mm256_cvtepi32_pd(a))));
    weight[g] = _mm256_blendv_pd(_mm256_set1_pd(1.0), quotient, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(m)));
    half_weight[g] = _mm256_mul_pd(weight[g], _mm256_set1_pd(0.5));
  }

  const __m256i u1 = _mm256_and_si256(Correction(TruncatedProducts(_mm256_sub_epi16(d1, MedianOf3(d0, d1, d2)), half_weight)), outer);
  const __m256i new_p1 = Clamp255(_mm256_sub_epi16(p1, u1));
  const __m256i new_p0 = Clamp255(_mm256_add_epi16(p0, u1));
  const __m256i u2 = Correction(TruncatedProducts(_mm256_sub_epi16(d2, MedianOf3(d1, d2, d3)), weight));
  StoreRow16(s - 2 * stride, new_p1);
  StoreRow16(s - stride, Clamp255(_mm256_sub_epi16(new_p0, u2)));
  // q0 + u2 stays in 0..255, as in the plain filter.
  StoreRow16(s, _mm256_add_epi16(q0, u2));
}

// The two vertical edges of a macroblock row, at columns x and x + 8, for
// 16 rows: the columns they read (x - 3..x + 12) are turned into rows of a
// small block, filtered there as horizontal edges, and the changed columns
// (x - 2..x and x + 6..x + 8) are turned back. The edges of one row and of
// different rows share no sample, so filtering all 32 at once gives the
// bytes of filtering them one by one.
void FilterVerticalEdgePair16(uint8_t* top_at_x, ptrdiff_t stride, int threshold) {
  constexpr int kSize = 16;
  uint8_t* const origin = top_at_x - 3;
  alignas(16) uint8_t columns[kSize][kSize];
  for (int r = 0; r < kSize; ++r) {
    for (int c = 0; c < kSize; ++c) columns[c][r] = origin[r * stride + c];
  }
  FilterHorizontalEdge16(&columns[3][0], kSize, threshold);
  FilterHorizontalEdge16(&columns[11][0], kSize, threshold);
  for (int r = 0; r < kSize; ++r) {
    for (const int c : {1, 2, 3, 9, 10, 11}) origin[r * stride + c] = columns[c][r];
  }
}

}  // namespace

void DeblockLumaAvx2(uint8_t* luma, int strength, int padded_height, int padded_width,
                     std::span<const uint8_t> map) {
  const int columns = padded_width / 16;
  const ptrdiff_t stride = padded_width;
  for (int my = 0; 16 * my < padded_height; ++my) {
    for (int x = 16; x < padded_width; x += 16) {
      if (map[size_t(my) * columns + x / 16] != 1) continue;
      FilterVerticalEdgePair16(luma + 16 * my * stride + x, stride, 5 * strength);
    }
  }
  for (int mx = 0; 16 * mx < padded_width; ++mx) {
    for (int y = 16; y < padded_height; y += 16) {
      if (map[size_t(y / 16) * columns + mx] != 1) continue;
      FilterHorizontalEdge16(luma + y * stride + 16 * mx, stride, 5 * strength);
      FilterHorizontalEdge16(luma + (y + 8) * stride + 16 * mx, stride, 5 * strength);
    }
  }
}

}  // namespace zelk
