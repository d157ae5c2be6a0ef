// The forward DCT written once over a vector of float lanes, for the SSE2
// (four lanes, each block as two halves) and AVX2 (eight lanes, a row per
// register) files. The lanes are the columns of the plain version's loop:
// every lane does exactly its adds, subtracts and multiplies in its order,
// and the files are built without fused multiply-add, so each coefficient
// comes out bit for bit as ForwardDct's.
//
// Everything here lies in an unnamed namespace, so the files of different
// instruction sets that include it each keep their own copies.
#ifndef ZELK_DSP_FORWARD_DCT_SIMD_H_
#define ZELK_DSP_FORWARD_DCT_SIMD_H_

#include "dsp/forward_dct.h"

namespace zelk {
namespace {

// m[r]: row r of eight lanes (columns); out[k]: frequency k of each lane.
// The expressions are the plain version's, term by term, left to right.
template <class V, class Splat>
inline void TransformColumnsSimd(const V* m, V* out, Splat splat) {
  const V c1 = splat(kDctC1), c2 = splat(kDctC2), c3 = splat(kDctC3), c4 = splat(kDctC4);
  const V c5 = splat(kDctC5), c6 = splat(kDctC6), c7 = splat(kDctC7);
  const V s07 = m[0] + m[7], d07 = m[0] - m[7];
  const V s16 = m[1] + m[6], d16 = m[1] - m[6];
  const V s25 = m[2] + m[5], d25 = m[2] - m[5];
  const V s34 = m[3] + m[4], d34 = m[3] - m[4];
  const V e0 = s07 + s34, e3 = s07 - s34, e1 = s16 + s25, e2 = s16 - s25;
  out[0] = c4 * (e0 + e1);
  out[4] = c4 * (e0 - e1);
  out[2] = c2 * e3 + c6 * e2;
  out[6] = c6 * e3 - c2 * e2;
  out[1] = c1 * d07 + c3 * d16 + c5 * d25 + c7 * d34;
  out[3] = c3 * d07 - c7 * d16 - c1 * d25 - c5 * d34;
  out[5] = c5 * d07 - c1 * d16 + c7 * d25 + c3 * d34;
  out[7] = c7 * d07 - c5 * d16 + c3 * d25 - c1 * d34;
}

}  // namespace
}  // namespace zelk

#endif  // ZELK_DSP_FORWARD_DCT_SIMD_H_
