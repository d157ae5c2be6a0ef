// AVX2 RGB conversion, 32 pixels of a row at a time in 16-bit lanes.
//
// With y the luma sample and c a chroma term (8261 u, -1605 u - 3330 v or
// 6537 v, with u and v less 128; exact in 32 bits), 4768 (y - 16) is
// 32 * 149 (y - 16), so
//   (4768 (y - 16) + c) >> 12 = (149 y + C) >> 7,  C = (c >> 5) - 2384,
// exactly (flooring c / 32 first cannot move the floor of a sum whose other
// part is a whole multiple of 32). 149 y lies in 0..37995 and |C| <= 35428,
// so both fit unsigned 16-bit lanes; the sum is formed with unsigned
// saturation (adding C when C >= 0, subtracting -C otherwise), which maps
// every sum below 0 to 0 and every sum above 65535 to 65535. Shifted by 7
// that gives 0 for negative results, the exact value for 0..511 and 511 for
// larger ones, and _mm256_packus_epi16 then clamps to 0..255: the bytes of
// the clamp table. C is formed once per chroma pair for both rows of a row
// pair. Compiled with -mavx2; only called when the CPU reports AVX2.
#include <immintrin.h>

#include <array>

#include "output/convert_x86.h"

namespace zelk {
namespace {

// Shuffle masks that place byte p of the blue, green and red registers at
// byte 3p, 3p + 1 and 3p + 2 of 48 output bytes, per 128-bit half;
// entry [chunk][channel].
using ShuffleMask = std::array<int8_t, 16>;
constexpr std::array<std::array<ShuffleMask, 3>, 3> kBgrMasks = [] {
  std::array<std::array<ShuffleMask, 3>, 3> masks{};
  for (int chunk = 0; chunk < 3; ++chunk) {
    for (int k = 0; k < 16; ++k) {
      const int n = 16 * chunk + k;
      for (int channel = 0; channel < 3; ++channel) {
        masks[chunk][channel][k] = static_cast<int8_t>(n % 3 == channel ? n / 3 : -128);
      }
    }
  }
  return masks;
}();

__m256i LoadMask(int chunk, int channel) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBgrMasks[chunk][channel].data())));
}

// C of one channel as the unsigned amounts to add and to subtract, each
// repeated for the two pixels of its chroma pair. The 32 pixels sit in two
// registers as the luma unpacks leave them: [0] pixels 0..7 and 16..23,
// [1] pixels 8..15 and 24..31.
struct ChannelTerms {
  __m256i add[2];
  __m256i subtract[2];
};

ChannelTerms TermsOf(__m256i uv_low, __m256i uv_high, __m256i weights) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bias = _mm256_set1_epi32(2384);
  const __m256i c_low = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_madd_epi16(uv_low, weights), 5), bias);
  const __m256i c_high = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_madd_epi16(uv_high, weights), 5), bias);
  const __m256i add = _mm256_packus_epi32(_mm256_max_epi32(c_low, zero), _mm256_max_epi32(c_high, zero));
  const __m256i subtract = _mm256_packus_epi32(_mm256_max_epi32(_mm256_sub_epi32(zero, c_low), zero),
                                               _mm256_max_epi32(_mm256_sub_epi32(zero, c_high), zero));
  return {{_mm256_unpacklo_epi16(add, add), _mm256_unpackhi_epi16(add, add)},
          {_mm256_unpacklo_epi16(subtract, subtract), _mm256_unpackhi_epi16(subtract, subtract)}};
}

struct ChromaTerms {
  ChannelTerms blue, green, red;
};

// Sixteen chroma pairs, for 32 pixels.
ChromaTerms ChromaTermsOf(const uint8_t* u, const uint8_t* v) {
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i cu = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), bias);
  const __m256i cv = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), bias);
  const __m256i uv_low = _mm256_unpacklo_epi16(cu, cv);
  const __m256i uv_high = _mm256_unpackhi_epi16(cu, cv);
  // Weights on (u, v) pairs, u in the low 16 bits.
  const __m256i blue = _mm256_set1_epi32(8261);
  const __m256i green = _mm256_set1_epi32(static_cast<int32_t>(
      (uint32_t{static_cast<uint16_t>(-3330)} << 16) | static_cast<uint16_t>(-1605)));
  const __m256i red = _mm256_set1_epi32(6537 << 16);
  return {TermsOf(uv_low, uv_high, blue), TermsOf(uv_low, uv_high, green),
          TermsOf(uv_low, uv_high, red)};
}

__m256i ChannelBytes(const __m256i scaled[2], const ChannelTerms& t) {
  __m256i half[2];
  for (int h = 0; h < 2; ++h) {
    half[h] = _mm256_srli_epi16(_mm256_subs_epu16(_mm256_adds_epu16(scaled[h], t.add[h]), t.subtract[h]), 7);
  }
  return _mm256_packus_epi16(half[0], half[1]);  // pixels 0..15 | 16..31
}

// 32 pixels of one row to 96 output bytes.
void StoreThirtyTwoPixels(const uint8_t* y, const ChromaTerms& c, uint8_t* out) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weight = _mm256_set1_epi16(149);
  const __m256i scaled[2] = {_mm256_mullo_epi16(_mm256_unpacklo_epi8(bytes, zero), weight),
                             _mm256_mullo_epi16(_mm256_unpackhi_epi8(bytes, zero), weight)};
  const __m256i channel[3] = {ChannelBytes(scaled, c.blue), ChannelBytes(scaled, c.green),
                              ChannelBytes(scaled, c.red)};
  __m256i chunk[3];
  for (int k = 0; k < 3; ++k) {
    chunk[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(channel[0], LoadMask(k, 0)),
                                               _mm256_shuffle_epi8(channel[1], LoadMask(k, 1))),
                               _mm256_shuffle_epi8(channel[2], LoadMask(k, 2)));
  }
  // Each half holds 48 bytes: pixels 0..15 low, 16..31 high.
  __m256i* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, _mm256_permute2x128_si256(chunk[0], chunk[1], 0x20));
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(chunk[2], chunk[0], 0x30));
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(chunk[1], chunk[2], 0x31));
}

// Picture rows `rows` (1 or 2) from luma row `top`, sharing one chroma row;
// the first goes to output row `out_top`, the second to the row before it.
// A row that is not a whole number of 32-pixel steps ends with one step
// that overlaps the one before (starting at an even column, so that its
// chroma pairs line up) and rewrites the same bytes; an odd last pixel, and
// rows narrower than 32, take the per-pixel steps.
void ConvertRowGroup(const uint8_t* top, ptrdiff_t luma_stride, int rows, const uint8_t* u,
                     const uint8_t* v, int width, uint8_t* out_top, ptrdiff_t row_bytes) {
  auto step = [&](int j) {
    const ChromaTerms c = ChromaTermsOf(u + j / 2, v + j / 2);
    for (int r = 0; r < rows; ++r) StoreThirtyTwoPixels(top + r * luma_stride + j, c, out_top - r * row_bytes + 3 * j);
  };
  int done = 0;
  if (width >= 32) {
    for (; done + 32 <= width; done += 32) step(done);
    if (done < width) {
      const int last = (width - 32) & ~1;
      step(last);
      done = last + 32;
    }
  }
  for (int j = done; j < width; ++j) {
    const RgbChroma c = RgbChromaOf(u[j / 2], v[j / 2]);
    for (int r = 0; r < rows; ++r) StoreRgbPixel(top[r * luma_stride + j], c, out_top - r * row_bytes + 3 * j);
  }
}

}  // namespace

void ConvertToRgb24Avx2(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  const ptrdiff_t row_bytes = 3 * ptrdiff_t{width};
  for (int i = 0; i < height; i += 2) {
    ConvertRowGroup(planes.y + i * luma_stride, luma_stride, i + 1 < height ? 2 : 1,
                    planes.u + (i / 2) * chroma_stride, planes.v + (i / 2) * chroma_stride, width,
                    output + (height - 1 - i) * row_bytes, row_bytes);
  }
}

}  // namespace zelk
