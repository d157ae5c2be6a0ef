// AVX-512 conversion. RGB: 64 pixels of a row at a time in 16-bit lanes
// (convert_rgb_simd.h), the even and the odd pixels in separate registers
// as in the AVX2 file. The packing takes fewer instructions than AVX2's:
// the byte permutes across the whole register (VBMI) put each output
// register's bytes together in two steps, where AVX2 needs a shuffle, two
// blends and a lane permute per 32 bytes, and masked loads and stores take
// the end of a row, so that no row needs per-pixel steps. Packed YUY2 / UYVY: one such
// permute per 64 output bytes. Compiled with the AVX-512 F, BW, DQ, VL and
// VBMI flags; only called when the CPU reports them.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <utility>

#include "dsp/convert_rgb_simd.h"
#include "dsp/convert_x86.h"

namespace zelk {
namespace {

struct Avx512RgbOps {
  using V = __m512i;
  static V Set16(int16_t c) { return _mm512_set1_epi16(c); }
  static V Multiplier(int16_t c) {
    V m = Set16(c);
    asm("" : "+v"(m));
    return m;
  }
  static V Add(V a, V b) { return _mm512_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm512_sub_epi16(a, b); }
  static V AddSat(V a, V b) { return _mm512_adds_epi16(a, b); }
  static V MulLo(V a, V b) { return _mm512_mullo_epi16(a, b); }
  template <int n>
  static V Sra(V a) { return _mm512_srai_epi16(a, n); }
  template <int n>
  static V Srl(V a) { return _mm512_srli_epi16(a, n); }
  static V And(V a, V b) { return _mm512_and_si512(a, b); }
  static V PackUs(V a, V b) { return _mm512_packus_epi16(a, b); }
};

// Where pixel p of 64 sits in a channel register: per 128-bit lane the even
// pixels' bytes, then the odd pixels'.
constexpr int ChannelByteOf(int p) {
  const int q = p % 16;
  return 16 * (p / 16) + (q % 2 == 0 ? q / 2 : 8 + q / 2);
}

using ByteIndex = std::array<uint8_t, 64>;

// Output register m of kBytes-byte pixels: its byte q is channel
// (64 m + q) % kBytes of pixel (64 m + q) / kBytes. The index picks the
// first channel's byte from the first table and the second's from the
// second (bit 6); at the third channel's bytes it holds that channel's
// position, for the masked permute that follows.
template <int kBytes>
constexpr std::array<ByteIndex, kBytes> kPixelIndex = [] {
  std::array<ByteIndex, kBytes> index{};
  for (int m = 0; m < kBytes; ++m) {
    for (int q = 0; q < 64; ++q) {
      const int n = 64 * m + q, channel = n % kBytes;
      index[m][q] = static_cast<uint8_t>(ChannelByteOf(n / kBytes) + (channel == 1 ? 64 : 0));
    }
  }
  return index;
}();

// The bytes of one channel within each output register: the pattern
// repeats every kBytes registers of 64 bytes, which for 3 is not within
// one register, so each register m has its own mask.
template <int kBytes>
constexpr std::array<__mmask64, kBytes> ChannelMasks(int channel) {
  std::array<__mmask64, kBytes> masks{};
  for (int m = 0; m < kBytes; ++m) {
    for (int q = 0; q < 64; ++q) {
      if ((64 * m + q) % kBytes == channel) masks[m] |= __mmask64{1} << q;
    }
  }
  return masks;
}
template <int kBytes>
constexpr std::array<__mmask64, kBytes> kThirdChannel = ChannelMasks<kBytes>(2);
constexpr std::array<__mmask64, 4> kFourthChannel = ChannelMasks<4>(3);

// The first `bytes` bytes of a register (bytes <= 64).
__mmask64 FirstBytes(int bytes) { return bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1; }

template <int kBytes>
struct PixelIndex {
  __m512i index[kBytes];
};

template <int kBytes>
[[gnu::always_inline]] inline PixelIndex<kBytes> PixelIndexOf() {
  PixelIndex<kBytes> p;
  for (int m = 0; m < kBytes; ++m) p.index[m] = _mm512_loadu_si512(kPixelIndex<kBytes>[m].data());
  return p;
}

// The output bytes of `pixels` (1..64) pixels, in memory order; a 4-byte
// pixel ends with 255.
template <int kBytes>
[[gnu::always_inline]] inline void StorePixels(const __m512i (&channel)[3], const PixelIndex<kBytes>& p, int pixels,
                                               uint8_t* out) {
  for (int m = 0; m < kBytes; ++m) {
    __m512i bytes = _mm512_permutex2var_epi8(channel[0], p.index[m], channel[1]);
    bytes = _mm512_mask_permutexvar_epi8(bytes, kThirdChannel<kBytes>[m], p.index[m], channel[2]);
    if constexpr (kBytes == 4) bytes = _mm512_mask_mov_epi8(bytes, kFourthChannel[m], _mm512_set1_epi8(-1));
    if (pixels == 64) {
      _mm512_storeu_si512(out + 64 * m, bytes);
    } else {
      const int left = kBytes * pixels - 64 * m;
      if (left <= 0) break;
      _mm512_mask_storeu_epi8(out + 64 * m, FirstBytes(left), bytes);
    }
  }
}

template <int kBytes, bool kRedFirst>
void ConvertRgbRowsAvx512(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  const RgbWeights<Avx512RgbOps> weights = RgbWeightsOf<Avx512RgbOps>();
  const PixelIndex<kBytes> index = PixelIndexOf<kBytes>();
  for (int i = 0; i < height; i += 2) {
    // Picture rows i and i + 1 (when there is one) share a chroma row.
    const int count = i + 1 < height ? 2 : 1;
    const uint8_t* y = planes.y + i * luma_stride;
    const uint8_t* u = planes.u + (i / 2) * chroma_stride;
    const uint8_t* v = planes.v + (i / 2) * chroma_stride;
    uint8_t* out = rows + i * pitch;
    // Columns j.. j + pixels - 1; past the row's end nothing is loaded or
    // stored.
    auto step = [&](int j, int pixels) {
      const __mmask32 pairs = static_cast<__mmask32>(FirstBytes((pixels + 1) / 2));
      const RgbChromaTerms<Avx512RgbOps> c = RgbChromaTermsOf<Avx512RgbOps>(
          _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(pairs, u + j / 2)),
          _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(pairs, v + j / 2)), weights);
      for (int r = 0; r < count; ++r) {
        RgbChannels<Avx512RgbOps> b = RgbChannelsOf<Avx512RgbOps>(
            _mm512_maskz_loadu_epi8(FirstBytes(pixels), y + r * luma_stride + j), c, weights);
        if constexpr (kRedFirst) std::swap(b.channel[0], b.channel[2]);
        StorePixels<kBytes>(b.channel, index, pixels, out + r * pitch + kBytes * j);
      }
    };
    int j = 0;
    for (; j + 64 <= width; j += 64) step(j, 64);
    if (j < width) step(j, width - j);
  }
}

// Packed 4:2:2 rows: each output register is one two-table byte permute
// of the row's luma bytes and a register holding its chroma pairs' U bytes,
// then their V bytes.
template <bool kYuy2>
constexpr std::array<ByteIndex, 2> kPackedIndex = [] {
  std::array<ByteIndex, 2> index{};
  for (int k = 0; k < 2; ++k) {
    for (int q = 0; q < 64; ++q) {
      const int group = 16 * k + q / 4, slot = q % 4;
      // Byte order Y0 U Y1 V, or U Y0 V Y1.
      const bool luma = kYuy2 ? slot % 2 == 0 : slot % 2 == 1;
      const bool second = slot >= 2;
      index[k][q] = static_cast<uint8_t>(luma ? 2 * group + (second ? 1 : 0) : 64 + (second ? 32 : 0) + group);
    }
  }
  return index;
}();

template <bool kYuy2>
size_t ConvertToPackedAvx512(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  const ptrdiff_t luma_stride = planes.padded_width;
  const ptrdiff_t chroma_stride = planes.padded_width / 2;
  const int groups = (width + 1) / 2;
  const __m512i index[2] = {_mm512_loadu_si512(kPackedIndex<kYuy2>[0].data()),
                            _mm512_loadu_si512(kPackedIndex<kYuy2>[1].data())};
  uint8_t* out = output;
  for (int i = 0; i < height; ++i, out += 4 * groups) {
    const uint8_t* y = planes.y + i * luma_stride;
    const uint8_t* u = planes.u + (i / 2) * chroma_stride;
    const uint8_t* v = planes.v + (i / 2) * chroma_stride;
    // 32 groups a step; an odd width's last group reads luma column W,
    // inside the padded width, as the plain walk does.
    for (int g = 0; g < groups; g += 32) {
      const int n = std::min(32, groups - g);
      const __mmask32 pairs = static_cast<__mmask32>(FirstBytes(n));
      const __m512i luma = _mm512_maskz_loadu_epi8(FirstBytes(2 * n), y + 2 * g);
      const __m512i chroma = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_maskz_loadu_epi8(pairs, u + g)),
                                                _mm256_maskz_loadu_epi8(pairs, v + g), 1);
      for (int k = 0; k < 2 && 16 * k < n; ++k) {
        const __m512i bytes = _mm512_permutex2var_epi8(luma, index[k], chroma);
        _mm512_mask_storeu_epi8(out + 4 * g + 64 * k, FirstBytes(4 * (n - 16 * k)), bytes);
      }
    }
  }
  return static_cast<size_t>(out - output);
}

}  // namespace

size_t ConvertToYuy2Avx512(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  return ConvertToPackedAvx512<true>(planes, height, width, output);
}

size_t ConvertToUyvyAvx512(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  return ConvertToPackedAvx512<false>(planes, height, width, output);
}

void ConvertToRgb24Avx512(const ConstPlanes& planes, int height, int width, uint8_t* output) {
  if (height == 0) return;
  const ptrdiff_t row_bytes = 3 * ptrdiff_t{width};
  ConvertRgbRowsAvx512<3, false>(planes, height, width, output + (height - 1) * row_bytes, -row_bytes);
}

void ConvertToBgrRowsAvx512(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRowsAvx512<3, false>(planes, height, width, rows, pitch);
}
void ConvertToRgbRowsAvx512(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRowsAvx512<3, true>(planes, height, width, rows, pitch);
}
void ConvertToBgraRowsAvx512(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRowsAvx512<4, false>(planes, height, width, rows, pitch);
}
void ConvertToRgbaRowsAvx512(const ConstPlanes& planes, int height, int width, uint8_t* rows, ptrdiff_t pitch) {
  ConvertRgbRowsAvx512<4, true>(planes, height, width, rows, pitch);
}

}  // namespace zelk
