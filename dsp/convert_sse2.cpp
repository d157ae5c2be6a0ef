// SSE2 conversion. Packed: 16 pixels of a row and their eight chroma pairs
// interleave into 32 output bytes with two byte unpacks. RGB: 16 pixels of
// a row at a time in 16-bit lanes (convert_rgb_simd.h), the even pixels and
// the odd ones in separate registers, stored through unpacks into 4-byte
// pixels; the 3-byte formats then close the gap of each pair of pixels
// within its 64-bit half.
#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "dsp/convert_rgb_simd.h"
#include "dsp/convert_rows.h"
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

struct Sse2RgbOps {
  using V = __m128i;
  static V Set16(int16_t c) { return _mm_set1_epi16(c); }
  static V Multiplier(int16_t c) {
    V m = Set16(c);
    asm("" : "+x"(m));
    return m;
  }
  static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V AddSat(V a, V b) { return _mm_adds_epi16(a, b); }
  static V MulLo(V a, V b) { return _mm_mullo_epi16(a, b); }
  template <int n>
  static V Sra(V a) { return _mm_srai_epi16(a, n); }
  template <int n>
  static V Srl(V a) { return _mm_srli_epi16(a, n); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V PackUs(V a, V b) { return _mm_packus_epi16(a, b); }
};

// The 4-byte pixels 0..3, 4..7, 8..11, 12..15 of 16 pixels whose channels
// hold the even pixels' bytes, then the odd ones': byte unpacks pair the
// first two channels and the third with `last`, 16-bit unpacks make the
// even and the odd pixels, and 32-bit unpacks put them in order.
struct FourBytePixels {
  __m128i quad[4];
};
[[gnu::always_inline]] inline FourBytePixels FourBytePixelsOf(const __m128i (&channel)[3], __m128i last) {
  const __m128i even_pairs = _mm_unpacklo_epi8(channel[0], channel[1]);
  const __m128i odd_pairs = _mm_unpackhi_epi8(channel[0], channel[1]);
  const __m128i even_ends = _mm_unpacklo_epi8(channel[2], last);
  const __m128i odd_ends = _mm_unpackhi_epi8(channel[2], last);
  const __m128i even_low = _mm_unpacklo_epi16(even_pairs, even_ends);   // pixels 0 2 4 6
  const __m128i even_high = _mm_unpackhi_epi16(even_pairs, even_ends);  // 8 10 12 14
  const __m128i odd_low = _mm_unpacklo_epi16(odd_pairs, odd_ends);
  const __m128i odd_high = _mm_unpackhi_epi16(odd_pairs, odd_ends);
  return {{_mm_unpacklo_epi32(even_low, odd_low), _mm_unpackhi_epi32(even_low, odd_low),
           _mm_unpacklo_epi32(even_high, odd_high), _mm_unpackhi_epi32(even_high, odd_high)}};
}

// 48 bytes of 3-byte pixels as eight 8-byte stores 6 bytes apart, each
// holding two pixels and two zero bytes that the next store overwrites;
// the row's last store (`row_end`) writes its 6 bytes alone.
[[gnu::always_inline]] inline void StoreThreeBytePixels(const FourBytePixels& p, bool row_end, uint8_t* out) {
  const __m128i first = _mm_set_epi32(0, -1, 0, -1);
  for (int k = 0; k < 4; ++k) {
    // Each 64-bit half: its first pixel, then its second moved down a byte.
    const __m128i q = p.quad[k];
    const __m128i two = _mm_or_si128(_mm_and_si128(q, first), _mm_srli_epi64(_mm_andnot_si128(first, q), 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * k), two);
    if (k < 3 || !row_end) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * k + 6), _mm_unpackhi_epi64(two, two));
    } else {
      const uint64_t last = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(two, two)));
      std::memcpy(out + 12 * k + 6, &last, 6);
    }
  }
}

[[gnu::always_inline]] inline void StoreFourBytePixels(const FourBytePixels& p, uint8_t* out) {
  for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), p.quad[k]);
}

__m128i LoadChroma(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

template <int kBytes, bool kRedFirst>
void ConvertRgbRowsSse2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  const RgbWeights<Sse2RgbOps> weights = RgbWeightsOf<Sse2RgbOps>();
  // The fourth byte: 255 for the 4-byte formats, 0 as the gap the 3-byte
  // stores close.
  const __m128i last = _mm_set1_epi8(kBytes == 4 ? -1 : 0);
  for (int i = 0; i < height; i += 2) {
    // Picture rows i and i + 1 (when there is one) share a chroma row.
    const int count = i + 1 < height ? 2 : 1;
    const uint8_t* y = planes.y + i * luma_stride;
    const uint8_t* u = planes.u + (i / 2) * chroma_stride;
    const uint8_t* v = planes.v + (i / 2) * chroma_stride;
    uint8_t* out = rows + i * pitch;
    auto step = [&](int j) {
      const RgbChromaTerms<Sse2RgbOps> c =
          RgbChromaTermsOf<Sse2RgbOps>(LoadChroma(u + j / 2), LoadChroma(v + j / 2), weights);
      for (int r = 0; r < count; ++r) {
        RgbChannels<Sse2RgbOps> b = RgbChannelsOf<Sse2RgbOps>(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + r * luma_stride + j)), c, weights);
        if constexpr (kRedFirst) std::swap(b.channel[0], b.channel[2]);
        const FourBytePixels pixels = FourBytePixelsOf(b.channel, last);
        uint8_t* at = out + r * pitch + kBytes * j;
        if constexpr (kBytes == 3) {
          StoreThreeBytePixels(pixels, j + 16 == width, at);
        } else {
          StoreFourBytePixels(pixels, at);
        }
      }
    };
    auto rest = [&](int from, int end) {
      for (int j = from; j < end; ++j) {
        const RgbChroma c = RgbChromaOf(u[j / 2], v[j / 2]);
        for (int r = 0; r < count; ++r) {
          StoreRgbPixelAs<kBytes, kRedFirst>(y[r * luma_stride + j], c, out + r * pitch + kBytes * j);
        }
      }
    };
    ConvertColumnsInSteps<16>(width, step, rest);
  }
}

}  // namespace

size_t ConvertToYuy2Sse2(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  return ConvertToPackedSse2<true>(planes, height, width, output);
}

size_t ConvertToUyvySse2(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  return ConvertToPackedSse2<false>(planes, height, width, output);
}

void ConvertToRgb24Sse2(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  if (height == 0) return;
  const ptrdiff_t row_bytes = 3 * ptrdiff_t{width};
  ConvertRgbRowsSse2<3, false>(planes, height, width, output + (height - 1) * row_bytes, -row_bytes);
}

void ConvertToBgrRowsSse2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRowsSse2<3, false>(planes, height, width, rows, pitch);
}
void ConvertToRgbRowsSse2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRowsSse2<3, true>(planes, height, width, rows, pitch);
}
void ConvertToBgraRowsSse2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRowsSse2<4, false>(planes, height, width, rows, pitch);
}
void ConvertToRgbaRowsSse2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRowsSse2<4, true>(planes, height, width, rows, pitch);
}

}  // namespace zelk
