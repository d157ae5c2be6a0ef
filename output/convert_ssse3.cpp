// SSSE3 RGB conversion in 16-bit lanes. For a chroma term c (8261 u,
// -1605 u - 3330 v or 6537 v, exact in 32 bits) split c = 4096 k + r with
// k = c >> 12 and r in 0..4095. Then, with y' = Y - 16,
//   (4768 y' + c) >> 12 = y' + k + ((672 y' + r) >> 12)
//                       = y' + k + ((42 y' + (r >> 4)) >> 8),
// the last step exact because 672 y' is a multiple of 16. 42 y' + (r >> 4)
// lies in -672..10293 and y' + k in -275..495, so every lane fits 16 bits,
// and _mm_packus_epi16 is the clamp to 0..255. k and r >> 4 are formed once
// per chroma pair and serve both rows of a row pair. Compiled with -mssse3;
// only called when the CPU reports SSSE3.
#include <tmmintrin.h>

#include <array>

#include "output/convert_x86.h"

namespace zelk {
namespace {

// Shuffle masks that place byte p of the blue, green and red registers at
// byte 3p, 3p + 1 and 3p + 2 of the 48 output bytes; entry [chunk][channel].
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

__m128i LoadMask(int chunk, int channel) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBgrMasks[chunk][channel].data()));
}

// k and r >> 4 of one chroma term for eight chroma pairs, each repeated for
// the two pixels of its pair: [0] pixels 0..7, [1] pixels 8..15.
struct ChannelTerms {
  __m128i whole[2];
  __m128i fraction[2];
};

ChannelTerms TermsOf(__m128i uv_low, __m128i uv_high, __m128i weights) {
  const __m128i c_low = _mm_madd_epi16(uv_low, weights);
  const __m128i c_high = _mm_madd_epi16(uv_high, weights);
  const __m128i mask = _mm_set1_epi32(4095);
  const __m128i k = _mm_packs_epi32(_mm_srai_epi32(c_low, 12), _mm_srai_epi32(c_high, 12));
  const __m128i r = _mm_packs_epi32(_mm_srli_epi32(_mm_and_si128(c_low, mask), 4),
                                    _mm_srli_epi32(_mm_and_si128(c_high, mask), 4));
  return {{_mm_unpacklo_epi16(k, k), _mm_unpackhi_epi16(k, k)},
          {_mm_unpacklo_epi16(r, r), _mm_unpackhi_epi16(r, r)}};
}

struct ChromaTerms {
  ChannelTerms blue, green, red;
};

ChromaTerms ChromaTermsOf(const uint8_t* u, const uint8_t* v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i cu = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero), bias);
  const __m128i cv = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero), bias);
  const __m128i uv_low = _mm_unpacklo_epi16(cu, cv);
  const __m128i uv_high = _mm_unpackhi_epi16(cu, cv);
  // Weights on (u, v) pairs.
  const __m128i blue = _mm_set1_epi32(8261 & 0xFFFF);
  const __m128i green = _mm_set1_epi32(static_cast<int32_t>((uint32_t{static_cast<uint16_t>(-3330)} << 16) |
                                                            static_cast<uint16_t>(-1605)));
  const __m128i red = _mm_set1_epi32(6537 << 16);
  return {TermsOf(uv_low, uv_high, blue), TermsOf(uv_low, uv_high, green), TermsOf(uv_low, uv_high, red)};
}

__m128i ChannelBytes(const __m128i luma[2], const __m128i scaled[2], const ChannelTerms& t) {
  __m128i half[2];
  for (int h = 0; h < 2; ++h) {
    half[h] = _mm_add_epi16(_mm_add_epi16(luma[h], t.whole[h]),
                            _mm_srai_epi16(_mm_add_epi16(scaled[h], t.fraction[h]), 8));
  }
  return _mm_packus_epi16(half[0], half[1]);
}

// 16 pixels of one row to 48 output bytes.
void StoreSixteenPixels(const uint8_t* y, const ChromaTerms& c, uint8_t* out) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i zero = _mm_setzero_si128();
  const __m128i sixteen = _mm_set1_epi16(16);
  const __m128i luma[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), sixteen),
                           _mm_sub_epi16(_mm_unpackhi_epi8(bytes, zero), sixteen)};
  const __m128i scaled[2] = {_mm_mullo_epi16(luma[0], _mm_set1_epi16(42)),
                             _mm_mullo_epi16(luma[1], _mm_set1_epi16(42))};
  const __m128i channel[3] = {ChannelBytes(luma, scaled, c.blue), ChannelBytes(luma, scaled, c.green),
                              ChannelBytes(luma, scaled, c.red)};
  for (int chunk = 0; chunk < 3; ++chunk) {
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(channel[0], LoadMask(chunk, 0)),
                                                _mm_shuffle_epi8(channel[1], LoadMask(chunk, 1))),
                                   _mm_shuffle_epi8(channel[2], LoadMask(chunk, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * chunk), v);
  }
}

// Picture rows `rows` (1 or 2) starting at luma row `top`, all sharing one
// chroma row; out_top is the output row of the first of them, and the
// second goes to the output row before it.
void ConvertRowGroup(const uint8_t* top, ptrdiff_t luma_stride, int rows, const uint8_t* u,
                     const uint8_t* v, int width, uint8_t* out_top, ptrdiff_t row_bytes) {
  const int whole = width & ~15;
  for (int j = 0; j < whole; j += 16) {
    const ChromaTerms c = ChromaTermsOf(u + j / 2, v + j / 2);
    for (int r = 0; r < rows; ++r) StoreSixteenPixels(top + r * luma_stride + j, c, out_top - r * row_bytes + 3 * j);
  }
  for (int j = whole; j < width; ++j) {
    const RgbChroma c = RgbChromaOf(u[j / 2], v[j / 2]);
    for (int r = 0; r < rows; ++r) StoreRgbPixel(top[r * luma_stride + j], c, out_top - r * row_bytes + 3 * j);
  }
}

}  // namespace

void ConvertToRgb24Ssse3(const ConstPlanes& planes, int height, int width, uint8_t* output) {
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
