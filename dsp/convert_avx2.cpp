// AVX2 RGB conversion, 32 pixels of a row at a time in 16-bit lanes
// (convert_rgb_simd.h): the even pixels and the odd ones in separate
// registers, so that lane k of both meets the terms of chroma pair k as
// they are. Compiled with -mavx2; only called when the CPU reports AVX2.
#include <immintrin.h>

#include <array>
#include <utility>

#include "dsp/convert_rgb_simd.h"
#include "dsp/convert_rows.h"
#include "dsp/convert_x86.h"

namespace zelk {
namespace {

struct Avx2RgbOps {
  using V = __m256i;
  static V Set16(int16_t c) { return _mm256_set1_epi16(c); }
  static V Multiplier(int16_t c) {
    V m = Set16(c);
    asm("" : "+x"(m));
    return m;
  }
  static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V AddSat(V a, V b) { return _mm256_adds_epi16(a, b); }
  static V MulLo(V a, V b) { return _mm256_mullo_epi16(a, b); }
  template <int n>
  static V Sra(V a) { return _mm256_srai_epi16(a, n); }
  template <int n>
  static V Srl(V a) { return _mm256_srli_epi16(a, n); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V PackUs(V a, V b) { return _mm256_packus_epi16(a, b); }
};

// The 48 output bytes of 16 pixels, per 128-bit half: byte n is channel
// n % 3 of pixel n / 3, in three 16-byte chunks. Since 16 leaves 1 over
// when divided by 3, a channel's bytes sit at another position modulo 3 in
// each chunk, so one shuffle per channel can put every pixel's byte at its
// position within its chunk, and each chunk then picks its bytes from the
// three shuffled channels with two byte blends. A channel register holds
// per half the even pixels' bytes, then the odd pixels' (as the pack of
// the even and odd lanes leaves them): pixel p at byte p / 2, or 8 + p / 2
// for odd p.
using ByteMask = std::array<int8_t, 16>;
constexpr std::array<ByteMask, 3> kChannelShuffles = [] {
  std::array<ByteMask, 3> masks{};
  for (int channel = 0; channel < 3; ++channel) {
    for (int p = 0; p < 16; ++p) {
      masks[channel][(3 * p + channel) % 16] = static_cast<int8_t>(p % 2 == 0 ? p / 2 : 8 + p / 2);
    }
  }
  return masks;
}();
// [chunk][0]: positions taking green, [chunk][1]: those taking red.
constexpr std::array<std::array<ByteMask, 2>, 3> kChunkBlends = [] {
  std::array<std::array<ByteMask, 2>, 3> masks{};
  for (int chunk = 0; chunk < 3; ++chunk) {
    for (int q = 0; q < 16; ++q) {
      const int channel = (16 * chunk + q) % 3;
      masks[chunk][0][q] = static_cast<int8_t>(channel == 1 ? -128 : 0);
      masks[chunk][1][q] = static_cast<int8_t>(channel == 2 ? -128 : 0);
    }
  }
  return masks;
}();

__m256i Broadcast(const ByteMask& mask) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data())));
}

// The shuffles and blends of the 3-byte store, formed once per call.
struct ThreeByteMasks {
  __m256i place[3], green[3], red[3];
};

[[gnu::always_inline]] inline ThreeByteMasks ThreeByteMasksOf() {
  ThreeByteMasks m;
  for (int k = 0; k < 3; ++k) {
    m.place[k] = Broadcast(kChannelShuffles[k]);
    m.green[k] = Broadcast(kChunkBlends[k][0]);
    m.red[k] = Broadcast(kChunkBlends[k][1]);
  }
  return m;
}

// 96 output bytes of 3-byte pixels, the channels in memory order.
[[gnu::always_inline]] inline void StoreThreeBytePixels(const __m256i (&channel)[3], const ThreeByteMasks& m,
                                                        uint8_t* out) {
  __m256i placed[3];
  for (int k = 0; k < 3; ++k) placed[k] = _mm256_shuffle_epi8(channel[k], m.place[k]);
  __m256i chunk[3];
  for (int k = 0; k < 3; ++k) {
    chunk[k] = _mm256_blendv_epi8(_mm256_blendv_epi8(placed[0], placed[1], m.green[k]), placed[2], m.red[k]);
  }
  // Each half holds 48 bytes: pixels 0..15 low, 16..31 high.
  __m256i* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, _mm256_permute2x128_si256(chunk[0], chunk[1], 0x20));
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(chunk[2], chunk[0], 0x30));
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(chunk[1], chunk[2], 0x31));
}

// 128 output bytes of 4-byte pixels, the channels in memory order and 255
// last. Each channel is first put in pixel order within its half; byte
// unpacks then pair the first two channels and the third with 255, and
// 16-bit unpacks join the pairs into pixels 0..3, 4..7, 8..11, 12..15 of
// each half.
[[gnu::always_inline]] inline void StoreFourBytePixels(const __m256i (&channel)[3], uint8_t* out) {
  const __m256i in_order = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                                            0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  const __m256i first = _mm256_shuffle_epi8(channel[0], in_order);
  const __m256i second = _mm256_shuffle_epi8(channel[1], in_order);
  const __m256i third = _mm256_shuffle_epi8(channel[2], in_order);
  const __m256i opaque = _mm256_set1_epi8(-1);
  const __m256i low_pairs = _mm256_unpacklo_epi8(first, second), high_pairs = _mm256_unpackhi_epi8(first, second);
  const __m256i low_ends = _mm256_unpacklo_epi8(third, opaque), high_ends = _mm256_unpackhi_epi8(third, opaque);
  const __m256i p0 = _mm256_unpacklo_epi16(low_pairs, low_ends), p1 = _mm256_unpackhi_epi16(low_pairs, low_ends);
  const __m256i p2 = _mm256_unpacklo_epi16(high_pairs, high_ends), p3 = _mm256_unpackhi_epi16(high_pairs, high_ends);
  __m256i* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
  _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}

__m256i LoadChroma(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <int kBytes, bool kRedFirst>
void ConvertRgbRowsAvx2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  const RgbWeights<Avx2RgbOps> weights = RgbWeightsOf<Avx2RgbOps>();
  const ThreeByteMasks masks = ThreeByteMasksOf();
  for (int i = 0; i < height; i += 2) {
    // Picture rows i and i + 1 (when there is one) share a chroma row.
    const int count = i + 1 < height ? 2 : 1;
    const uint8_t* y = planes.y + i * luma_stride;
    const uint8_t* u = planes.u + (i / 2) * chroma_stride;
    const uint8_t* v = planes.v + (i / 2) * chroma_stride;
    uint8_t* out = rows + i * pitch;
    auto step = [&](int j) {
      const RgbChromaTerms<Avx2RgbOps> c =
          RgbChromaTermsOf<Avx2RgbOps>(LoadChroma(u + j / 2), LoadChroma(v + j / 2), weights);
      for (int r = 0; r < count; ++r) {
        RgbChannels<Avx2RgbOps> b = RgbChannelsOf<Avx2RgbOps>(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + r * luma_stride + j)), c, weights);
        if constexpr (kRedFirst) std::swap(b.channel[0], b.channel[2]);
        uint8_t* at = out + r * pitch + kBytes * j;
        if constexpr (kBytes == 3) {
          StoreThreeBytePixels(b.channel, masks, at);
        } else {
          StoreFourBytePixels(b.channel, at);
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
    ConvertColumnsInSteps<32>(width, step, rest);
  }
}

}  // namespace

void ConvertToRgb24Avx2(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  if (height == 0) return;
  const ptrdiff_t row_bytes = 3 * ptrdiff_t{width};
  ConvertRgbRowsAvx2<3, false>(planes, height, width, output + (height - 1) * row_bytes, -row_bytes);
}

void ConvertToBgrRowsAvx2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRowsAvx2<3, false>(planes, height, width, rows, pitch);
}
void ConvertToRgbRowsAvx2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRowsAvx2<3, true>(planes, height, width, rows, pitch);
}
void ConvertToBgraRowsAvx2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRowsAvx2<4, false>(planes, height, width, rows, pitch);
}
void ConvertToRgbaRowsAvx2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRowsAvx2<4, true>(planes, height, width, rows, pitch);
}

}  // namespace zelk
