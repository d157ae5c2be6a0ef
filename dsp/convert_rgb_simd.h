// The RGB conversion's arithmetic on 16-bit lanes, written once over a
// vector type so that the SSE2, AVX2 and AVX-512 converters share it; each
// file packs and stores the bytes its own way.
//
// With y the luma sample, u and v the chroma samples and c a chroma term
// (8261 cu, -1605 cu - 3330 cv or 6537 cv, cu = u - 128, cv = v - 128),
// 4768 (y - 16) is 32 * 149 (y - 16), so
//   (4768 (y - 16) + c) >> 12 = (149 y + C) >> 7,  C = (c >> 5) - 2384,
// exactly (flooring c / 32 first cannot move the floor of a sum whose other
// part is a whole multiple of 32). 149 y + C needs 17 bits; it is formed as
//   A + B,  A = 149 (y - 36) in -5364..32631,  B = C + 5364,
// both of which fit a signed 16-bit lane, with a saturating add: only
// 0 <= 149 y + C < 32768 gives a byte inside 0..255, and there the sum is
// exact, while a sum saturated to -32768 or 32767 still shifts to a value
// the signed-to-unsigned byte pack clamps to 0 or 255, the bytes of the
// clamp table. B, per chroma pair, from u and v directly (the 128s of cu
// and cv are whole multiples of 32 in every product, so they come out of
// the floors):
//  - green: C = 17356 - (50 u + 104 v) + floor(-(5 u + 2 v) / 32), since
//    1605 u + 3330 v = 32 (50 u + 104 v) + 5 u + 2 v; B in -16606..22720;
//  - red: C = 204 v + floor(9 v / 32) - 28532 (6537 = 32 * 204 + 9);
//    B in -23168..28923.
// Intermediate products may wrap; the 16-bit lanes then still hold B
// modulo 2^16, and B itself fits. Blue's C (-35428..30401) is too wide for
// B, so its whole multiple 128 Q, Q = 2 u - 224 in -224..286, is added
// after the shift instead:
//  - blue: C = 128 Q + R, R = floor(69 u / 32) - 6756 (8261 = 32 * 256 +
//    69), and B = R + 5364 in -1392..-843; A + B = 149 y + R lies within
//    -6756..31788 and never saturates, and (A + B) >> 7 plus Q lies within
//    -277..534, which the pack clamps.
// The chroma terms are formed once per chroma pair for both rows of a row
// pair.
//
// Everything here lies in an unnamed namespace, so each instruction set's
// file keeps its own copies.
#ifndef ZELK_DSP_CONVERT_RGB_SIMD_H_
#define ZELK_DSP_CONVERT_RGB_SIMD_H_

#include <cstdint>

namespace zelk {
namespace {

// Ops supplies: V, Set16(c), Add, Sub, AddSat (signed saturating), MulLo,
// Sra<n>, Srl<n>, And, PackUs (signed 16-bit to unsigned bytes, within
// 128-bit lanes), and Multiplier(c): a constant kept in a register (the
// compiler turns a product by a known constant into several shifts and
// adds where one multiply does).
// The constants of the equations above, formed once per call.
template <class Ops>
struct RgbWeights {
  using V = typename Ops::V;
  V luma, luma_offset, low_bytes;
  V blue, green_u, green_v, green_rest, red, red_rest;
};

template <class Ops>
[[gnu::always_inline]] inline RgbWeights<Ops> RgbWeightsOf() {
  return {Ops::Multiplier(149), Ops::Set16(5364),     Ops::Set16(0xFF),
          Ops::Multiplier(69),  Ops::Multiplier(50),  Ops::Multiplier(104),
          Ops::Multiplier(-5),  Ops::Multiplier(204), Ops::Multiplier(9)};
}

// B of each channel and blue's Q, one 16-bit lane per chroma pair.
template <class Ops>
struct RgbChromaTerms {
  using V = typename Ops::V;
  V blue_b, blue_q, green_b, red_b;
};

// u and v: one chroma sample per 16-bit lane.
template <class Ops>
[[gnu::always_inline]] inline RgbChromaTerms<Ops> RgbChromaTermsOf(typename Ops::V u, typename Ops::V v,
                                                                   const RgbWeights<Ops>& w) {
  using V = typename Ops::V;
  const V blue_b = Ops::Add(Ops::template Srl<5>(Ops::MulLo(u, w.blue)), Ops::Set16(-1392));
  const V blue_q = Ops::Sub(Ops::Add(u, u), Ops::Set16(224));
  // -(5 u + 2 v) in -1785..0: the arithmetic shift floors it.
  const V green_rest = Ops::template Sra<5>(Ops::Sub(Ops::MulLo(u, w.green_rest), Ops::Add(v, v)));
  const V green_whole = Ops::Add(Ops::MulLo(u, w.green_u), Ops::MulLo(v, w.green_v));
  const V green_b = Ops::Add(Ops::Sub(Ops::Set16(22720), green_whole), green_rest);
  const V red_b = Ops::Add(Ops::Add(Ops::MulLo(v, w.red), Ops::template Srl<5>(Ops::MulLo(v, w.red_rest))),
                           Ops::Set16(-23168));
  return {blue_b, blue_q, green_b, red_b};
}

// The three channels of the pixels of one register of luma bytes, blue,
// green, red: per 128-bit lane the even pixels' bytes, then the odd
// pixels' (as the pack of the even and odd lanes leaves them). Lane k of
// the chroma terms serves luma bytes 2k and 2k + 1.
template <class Ops>
struct RgbChannels {
  typename Ops::V channel[3];
};

template <class Ops>
[[gnu::always_inline]] inline RgbChannels<Ops> RgbChannelsOf(typename Ops::V luma, const RgbChromaTerms<Ops>& c,
                                                             const RgbWeights<Ops>& w) {
  using V = typename Ops::V;
  const V even = Ops::Sub(Ops::MulLo(Ops::And(luma, w.low_bytes), w.luma), w.luma_offset);
  const V odd = Ops::Sub(Ops::MulLo(Ops::template Srl<8>(luma), w.luma), w.luma_offset);
  auto shifted = [](V a, V b) { return Ops::template Sra<7>(Ops::AddSat(a, b)); };
  return {{Ops::PackUs(Ops::Add(shifted(even, c.blue_b), c.blue_q), Ops::Add(shifted(odd, c.blue_b), c.blue_q)),
           Ops::PackUs(shifted(even, c.green_b), shifted(odd, c.green_b)),
           Ops::PackUs(shifted(even, c.red_b), shifted(odd, c.red_b))}};
}

// The columns of a row of `width` pixels in steps of kStep (even) pixels:
// step(j) converts columns j..j + kStep - 1. A row that is not a whole
// number of steps ends with one step that overlaps the one before
// (starting at an even column, so that its chroma pairs line up) and
// rewrites the same bytes; rows narrower than a step, and an odd last
// pixel, go to rest(j, end), which converts columns j..end - 1.
template <int kStep, class Step, class Rest>
[[gnu::always_inline]] inline void ConvertColumnsInSteps(int width, Step step, Rest rest) {
  int done = 0;
  if (width >= kStep) {
    for (; done + kStep <= width; done += kStep) step(done);
    if (done < width) {
      const int last = (width - kStep) & ~1;
      step(last);
      done = last + kStep;
    }
  }
  if (done < width) rest(done, width);
}

}  // namespace
}  // namespace zelk

#endif  // ZELK_DSP_CONVERT_RGB_SIMD_H_
