// AVX2 RGB conversion, 32 pixels of a row at a time in 16-bit lanes: the
// even pixels and the odd ones in separate registers, so that lane k of
// both meets the terms of chroma pair k as they are.
//
// With y the luma sample and c a chroma term (8261 cu, -1605 cu - 3330 cv
// or 6537 cv, with cu and cv the chroma samples less 128), 4768 (y - 16) is
// 32 * 149 (y - 16), so
//   (4768 (y - 16) + c) >> 12 = (149 y + C) >> 7,  C = (c >> 5) - 2384,
// exactly (flooring c / 32 first cannot move the floor of a sum whose other
// part is a whole multiple of 32). With 149 y = 128 y + 21 y and C written
// as 128 Q + R, that is
//   y + Q + ((21 y + R) >> 7),
// where 21 y lies in 0..5355 and R is small enough for 21 y + R to fit a
// signed 16-bit lane. The result lies in -277..534, and the signed-to-
// unsigned byte pack clamps it to 0..255: the bytes of the clamp table. The
// chroma terms are formed once per chroma pair for both rows of a row pair.
// Compiled with -mavx2; only called when the CPU reports AVX2.
#include <immintrin.h>

#include <array>
#include <utility>

#include "dsp/convert_rows.h"
#include "dsp/convert_x86.h"

namespace zelk {
namespace {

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

// A multiplier kept in a register: the compiler turns a vector product by a
// known constant into shifts and adds, several instructions where one
// vpmullw does, and the empty asm hides the value from it.
__m256i Multiplier(int16_t value) {
  __m256i m = _mm256_set1_epi16(value);
  asm("" : "+x"(m));
  return m;
}

// Q and R of each channel, one 16-bit lane per chroma pair, pairs 0..15 in
// order; Q is 0 for green and red.
struct ChromaTerms {
  __m256i blue_q, blue_r, green_r, red_r;
};

// Each weight w is split as w = 32 q + r, so that floor(w x / 32) is q x
// plus floor(r x / 32): products that fit 16 bits, and an arithmetic shift
// that floors.
//  - blue, c = 8261 cu = 32 * 256 cu + 69 cu: C = 128 (2 cu) + R with
//    R = floor(69 cu / 32) - 2384 in -2660..-2111;
//  - green, c = -1605 cu - 3330 cv: -(50 cu + 104 cv) (within -19558..19712)
//    plus floor(-(5 cu + 2 cv) / 32) (the dividend within -889..896), so
//    Q = 0 and R = C lies in -21970..17356;
//  - red, c = 6537 cv: 204 cv (within -26112..25908) plus floor(9 cv / 32),
//    so Q = 0 and R = C lies in -28532..23559.
// 21 y + R then stays within -28532..28914.
ChromaTerms ChromaTermsOf(const uint8_t* u, const uint8_t* v) {
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i cu = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), bias);
  const __m256i cv = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), bias);
  const __m256i offset = _mm256_set1_epi16(2384);

  const __m256i blue_r =
      _mm256_sub_epi16(_mm256_srai_epi16(_mm256_mullo_epi16(cu, Multiplier(69)), 5), offset);

  const __m256i whole = _mm256_add_epi16(_mm256_mullo_epi16(cu, Multiplier(50)),
                                         _mm256_mullo_epi16(cv, Multiplier(104)));
  const __m256i rest = _mm256_sub_epi16(_mm256_mullo_epi16(cu, Multiplier(-5)), _mm256_add_epi16(cv, cv));
  const __m256i green = _mm256_sub_epi16(_mm256_sub_epi16(_mm256_srai_epi16(rest, 5), whole), offset);

  const __m256i red = _mm256_sub_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(cv, Multiplier(204)),
                       _mm256_srai_epi16(_mm256_mullo_epi16(cv, Multiplier(9)), 5)),
      offset);
  return {_mm256_add_epi16(cu, cu), blue_r, green, red};
}

// One parity's luma samples y and 21 y; lane k belongs to chroma pair k.
struct Luma {
  __m256i y, y21;
};

// y + ((21 y + R) >> 7), without Q.
__m256i Channel(const Luma& l, __m256i r) {
  return _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(l.y21, r), 7), l.y);
}

// The three channels of 32 pixels of one row as bytes, blue, green, red;
// per 128-bit half the even pixels' bytes, then the odd pixels'.
struct ChannelBytes {
  __m256i channel[3];
};
ChannelBytes ConvertThirtyTwoPixels(const uint8_t* y, const ChromaTerms& c) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  const __m256i weight = Multiplier(21);
  const __m256i even_y = _mm256_and_si256(bytes, _mm256_set1_epi16(0xFF));
  const __m256i odd_y = _mm256_srli_epi16(bytes, 8);
  const Luma even{even_y, _mm256_mullo_epi16(even_y, weight)};
  const Luma odd{odd_y, _mm256_mullo_epi16(odd_y, weight)};
  return {{_mm256_packus_epi16(_mm256_add_epi16(Channel(even, c.blue_r), c.blue_q),
                               _mm256_add_epi16(Channel(odd, c.blue_r), c.blue_q)),
           _mm256_packus_epi16(Channel(even, c.green_r), Channel(odd, c.green_r)),
           _mm256_packus_epi16(Channel(even, c.red_r), Channel(odd, c.red_r))}};
}

// 96 output bytes of 3-byte pixels, the channels in memory order.
void StoreThreeBytePixels(const __m256i (&channel)[3], uint8_t* out) {
  __m256i placed[3];
  for (int k = 0; k < 3; ++k) placed[k] = _mm256_shuffle_epi8(channel[k], Broadcast(kChannelShuffles[k]));
  __m256i chunk[3];
  for (int k = 0; k < 3; ++k) {
    chunk[k] = _mm256_blendv_epi8(_mm256_blendv_epi8(placed[0], placed[1], Broadcast(kChunkBlends[k][0])),
                                  placed[2], Broadcast(kChunkBlends[k][1]));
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
void StoreFourBytePixels(const __m256i (&channel)[3], uint8_t* out) {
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

// 32 pixels of one row in the byte order of the format.
template <int kBytes, bool kRedFirst>
void StoreThirtyTwoPixels(const uint8_t* y, const ChromaTerms& c, uint8_t* out) {
  ChannelBytes b = ConvertThirtyTwoPixels(y, c);
  if constexpr (kRedFirst) std::swap(b.channel[0], b.channel[2]);
  if constexpr (kBytes == 3) {
    StoreThreeBytePixels(b.channel, out);
  } else {
    StoreFourBytePixels(b.channel, out);
  }
}

// Picture rows `rows` (1 or 2) from luma row `top`, sharing one chroma row;
// the first goes to output row `out`, the second to out + pitch. A row
// that is not a whole number of 32-pixel steps ends with one step that
// overlaps the one before (starting at an even column, so that its chroma
// pairs line up) and rewrites the same bytes; an odd last pixel, and rows
// narrower than 32, take the per-pixel steps.
template <int kBytes, bool kRedFirst>
void ConvertRowGroup(const uint8_t* top, ptrdiff_t luma_stride, int rows, const uint8_t* u,
                     const uint8_t* v, int width, uint8_t* out, ptrdiff_t pitch) {
  auto step = [&](int j) {
    const ChromaTerms c = ChromaTermsOf(u + j / 2, v + j / 2);
    for (int r = 0; r < rows; ++r) {
      StoreThirtyTwoPixels<kBytes, kRedFirst>(top + r * luma_stride + j, c, out + r * pitch + kBytes * j);
    }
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
    for (int r = 0; r < rows; ++r) {
      StoreRgbPixelAs<kBytes, kRedFirst>(top[r * luma_stride + j], c, out + r * pitch + kBytes * j);
    }
  }
}

template <int kBytes, bool kRedFirst>
void ConvertRgbRowsAvx2(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  for (int i = 0; i < height; i += 2) {
    ConvertRowGroup<kBytes, kRedFirst>(planes.y + i * luma_stride, luma_stride, i + 1 < height ? 2 : 1,
                                       planes.u + (i / 2) * chroma_stride, planes.v + (i / 2) * chroma_stride,
                                       width, rows + i * pitch, pitch);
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
