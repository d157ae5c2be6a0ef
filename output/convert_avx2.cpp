// AVX2 RGB conversion, 32 pixels of a row at a time in 16-bit lanes: the
// even pixels and the odd ones in separate registers, so that each lane's
// chroma terms serve both pixels of its chroma pair as they are.
//
// With y the luma sample and c a chroma term (8261 cu, -1605 cu - 3330 cv
// or 6537 cv, with cu and cv the chroma samples less 128), 4768 (y - 16) is
// 32 * 149 (y - 16), so
//   (4768 (y - 16) + c) >> 12 = (149 y + C) >> 7,  C = (c >> 5) - 2384,
// exactly (flooring c / 32 first cannot move the floor of a sum whose other
// part is a whole multiple of 32). 149 y lies in 0..37995 and |C| <= 35428,
// so both fit unsigned 16-bit lanes; the sum is formed with unsigned
// saturation (adding C when C >= 0, subtracting -C otherwise), which maps
// every sum below 0 to 0 and every sum above 65535 to 65535; the sum's
// value >> 7, clamped to 255, is then the byte of the clamp table. C is
// formed once per chroma pair for both rows of a row pair. Compiled with -mavx2; only called when the CPU reports AVX2.
#include <immintrin.h>

#include <array>

#include "output/convert_x86.h"

namespace zelk {
namespace {

// The 48 output bytes of 16 pixels, per 128-bit half: byte n is channel
// n % 3 of pixel n / 3, in three 16-byte chunks. Since 16 leaves 1 over
// when divided by 3, a channel's bytes sit at another position modulo 3 in
// each chunk, so one shuffle per channel can put every pixel's byte at its
// position within its chunk, and each chunk then picks its bytes from the
// three shuffled channels with two byte blends.
using ByteMask = std::array<int8_t, 16>;
constexpr std::array<ByteMask, 3> kChannelShuffles = [] {
  std::array<ByteMask, 3> masks{};
  for (int channel = 0; channel < 3; ++channel) {
    for (int p = 0; p < 16; ++p) masks[channel][(3 * p + channel) % 16] = static_cast<int8_t>(p);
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

// C of one channel as the unsigned amounts to add and to subtract, one
// 16-bit lane per chroma pair, pairs 0..15 in order.
struct ChannelTerms {
  __m256i add;
  __m256i subtract;
};

// A signed C (in int16) as the two amounts.
ChannelTerms SplitSigned(__m256i c) {
  const __m256i zero = _mm256_setzero_si256();
  return {_mm256_max_epi16(c, zero), _mm256_max_epi16(_mm256_sub_epi16(zero, c), zero)};
}

struct ChromaTerms {
  ChannelTerms blue, green, red;
};

// Sixteen chroma pairs, for 32 pixels, in 16-bit lanes. Each weight w is
// split as w = 32 q + r (or 8192 + r for blue), so that floor(w x / 32) is
// q x plus floor(r x / 32): products that fit 16 bits, and an arithmetic
// shift that floors.
//  - blue, c = 8261 cu: 256 cu + floor(69 cu / 32), the latter m in
//    -276..273. C = 256 u - K with K = 35152 - m in 34879..35428, so both
//    amounts are unsigned saturating differences of 256 u (0..65280) and K.
//  - green, c = -1605 cu - 3330 cv: -(50 cu + 104 cv) (within -19558..19712)
//    plus floor(-(5 cu + 2 cv) / 32) (the dividend within -889..896), so
//    C lies in -21970..17356.
//  - red, c = 6537 cv: 204 cv (within -26112..25908) plus floor(9 cv / 32),
//    so C lies in -28532..23559.
ChromaTerms ChromaTermsOf(const uint8_t* u, const uint8_t* v) {
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i u16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u)));
  const __m256i v16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
  const __m256i cu = _mm256_sub_epi16(u16, bias);
  const __m256i cv = _mm256_sub_epi16(v16, bias);
  const __m256i offset = _mm256_set1_epi16(2384);

  const __m256i m = _mm256_srai_epi16(_mm256_mullo_epi16(cu, Multiplier(69)), 5);
  const __m256i k = _mm256_sub_epi16(_mm256_set1_epi16(static_cast<int16_t>(35152)), m);
  const __m256i u256 = _mm256_slli_epi16(u16, 8);
  const ChannelTerms blue{_mm256_subs_epu16(u256, k), _mm256_subs_epu16(k, u256)};

  const __m256i whole = _mm256_add_epi16(_mm256_mullo_epi16(cu, Multiplier(50)),
                                         _mm256_mullo_epi16(cv, Multiplier(104)));
  const __m256i rest = _mm256_sub_epi16(_mm256_mullo_epi16(cu, Multiplier(-5)), _mm256_add_epi16(cv, cv));
  const __m256i green = _mm256_sub_epi16(_mm256_sub_epi16(_mm256_srai_epi16(rest, 5), whole), offset);

  const __m256i red = _mm256_sub_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(cv, Multiplier(204)),
                       _mm256_srai_epi16(_mm256_mullo_epi16(cv, Multiplier(9)), 5)),
      offset);
  return {blue, SplitSigned(green), SplitSigned(red)};
}

// 149 y of the even pixels (low bytes of the 16-bit lanes) and of the odd
// ones (high bytes): lane k of both belongs to chroma pair k.
struct ScaledLuma {
  __m256i even, odd;
};

// The saturated sum S (0..65535) doubled with saturation has min(S >> 7,
// 255) as its high byte: 2 S for S <= 32767, whose high byte is S >> 7 <=
// 255, and 65535 for larger S, whose S >> 7 >= 256 clamps to 255. The even
// pixel's byte moves down to the low byte, the odd pixel's stays high, so
// the lanes end up holding the 32 bytes in pixel order.
__m256i ChannelBytes(const ScaledLuma& scaled, const ChannelTerms& t) {
  const __m256i even = _mm256_subs_epu16(_mm256_adds_epu16(scaled.even, t.add), t.subtract);
  const __m256i odd = _mm256_subs_epu16(_mm256_adds_epu16(scaled.odd, t.add), t.subtract);
  return _mm256_or_si256(_mm256_srli_epi16(_mm256_adds_epu16(even, even), 8),
                         _mm256_and_si256(_mm256_adds_epu16(odd, odd), _mm256_set1_epi16(-256)));
}

// 32 pixels of one row to 96 output bytes.
void StoreThirtyTwoPixels(const uint8_t* y, const ChromaTerms& c, uint8_t* out) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  const __m256i weight = Multiplier(149);
  const ScaledLuma scaled{_mm256_mullo_epi16(_mm256_and_si256(bytes, _mm256_set1_epi16(0xFF)), weight),
                          _mm256_mullo_epi16(_mm256_srli_epi16(bytes, 8), weight)};
  const __m256i channel[3] = {ChannelBytes(scaled, c.blue), ChannelBytes(scaled, c.green),
                              ChannelBytes(scaled, c.red)};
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
