// The packed-integer inverse DCT, written once over a vector type so that
// the SSE2 file (one block per call) and the AVX2 file (two blocks side by
// side, one in each 128-bit half) share it. Every step is the plain
// version's step on eight 16-bit lanes: _mm_madd_epi16 forms the pair sums
// of the row pass exactly (two products of at most 31521 * 32768 never
// overflow 32 bits), the 32-bit adds wrap as the plain version's do,
// _mm_packs_epi32 is its saturation to 16 bits, and the column pass is
// _mm_mulhi_epi16 and saturating adds and subtracts.
//
// Everything here lies in an unnamed namespace, so the files of different
// instruction sets that include it each keep their own copies, and no
// function compiled for AVX2 can stand in for an SSE2 one.
#ifndef ZELK_DSP_INVERSE_DCT_SIMD_H_
#define ZELK_DSP_INVERSE_DCT_SIMD_H_

#include <array>
#include <cstdint>

#include "transform/inverse_dct.h"

namespace zelk {
namespace {

// A row table regrouped for one row in a register: the weights that meet
// (x0, x4), (x2, x6), (x1, x5) and (x3, x7), each group covering the four
// sums a0..a3 or b0..b3.
struct RegroupedRowTable {
  alignas(16) int16_t x04[8];
  alignas(16) int16_t x26[8];
  alignas(16) int16_t x15[8];
  alignas(16) int16_t x37[8];
};

constexpr RegroupedRowTable Regroup(const IdctRowTable& w) {
  RegroupedRowTable t{};
  for (int i = 0; i < 4; ++i) {
    t.x04[i] = w[i];
    t.x04[4 + i] = w[8 + i];
    t.x26[i] = w[4 + i];
    t.x26[4 + i] = w[12 + i];
    t.x15[i] = w[16 + i];
    t.x15[4 + i] = w[24 + i];
    t.x37[i] = w[20 + i];
    t.x37[4 + i] = w[28 + i];
  }
  return t;
}

inline constexpr std::array<RegroupedRowTable, 4> kRegroupedRowTables = {
    Regroup(kIdctRowTables[0]), Regroup(kIdctRowTables[1]), Regroup(kIdctRowTables[2]),
    Regroup(kIdctRowTables[3])};

// Ops supplies: V, Load(block, row), Store(block, row, v), IsZero(v), Or, Weights(int16[8]),
// Set16(c), Set32(c), Madd, Add32, Sub32, Sra32<n>, Pack32, Spread<imm>
// (32-bit lane shuffle), InterleaveHalves (x0 x4 x1 x5 x2 x6 x3 x7),
// ReverseQuads (32-bit lanes 3 2 1 0), MulHi, AddSat, SubSat, Sra16<n>.
template <class Ops>
[[gnu::always_inline]] inline typename Ops::V RowPassSimd(typename Ops::V x, const RegroupedRowTable& w,
                                                          int32_t rounding) {
  using V = typename Ops::V;
  const V t = Ops::InterleaveHalves(x);
  const V x04 = Ops::template Spread<0x00>(t);
  const V x15 = Ops::template Spread<0x55>(t);
  const V x26 = Ops::template Spread<0xAA>(t);
  const V x37 = Ops::template Spread<0xFF>(t);
  // even = a0 a1 a2 a3, odd = b0 b1 b2 b3, each 32 bits wrapping.
  const V even = Ops::Add32(Ops::Add32(Ops::Madd(x04, Ops::Weights(w.x04)),
                                       Ops::Madd(x26, Ops::Weights(w.x26))),
                            Ops::Set32(rounding));
  const V odd = Ops::Add32(Ops::Madd(x15, Ops::Weights(w.x15)), Ops::Madd(x37, Ops::Weights(w.x37)));
  const V low = Ops::template Sra32<11>(Ops::Add32(even, odd));  // outputs 0 1 2 3
  const V high = Ops::template Sra32<11>(Ops::ReverseQuads(Ops::Sub32(even, odd)));  // 4 5 6 7
  return Ops::Pack32(low, high);
}

// y[k] holds row k of the intermediate block, one column per lane.
template <class Ops>
[[gnu::always_inline]] inline void ColumnPassSimd(const typename Ops::V* y, typename Ops::V* out) {
  using V = typename Ops::V;
  const V t1 = Ops::Set16(kIdctT1), t2 = Ops::Set16(kIdctT2);
  const V t3 = Ops::Set16(kIdctT3), c4 = Ops::Set16(kIdctC4);
  const V tm35 = Ops::SubSat(Ops::AddSat(Ops::MulHi(t3, y[3]), y[3]), y[5]);
  const V tp35 = Ops::AddSat(Ops::AddSat(Ops::MulHi(t3, y[5]), y[3]), y[5]);
  const V tp17 = Ops::AddSat(Ops::MulHi(t1, y[7]), y[1]);
  const V tm17 = Ops::SubSat(Ops::MulHi(t1, y[1]), y[7]);
  const V b0 = Ops::AddSat(tp17, tp35);
  const V b3 = Ops::SubSat(tm17, tm35);
  const V s = Ops::SubSat(tp17, tp35);
  const V d = Ops::AddSat(tm17, tm35);
  const V m1 = Ops::MulHi(c4, Ops::AddSat(s, d));
  const V b1 = Ops::AddSat(m1, m1);
  const V m2 = Ops::MulHi(c4, Ops::SubSat(s, d));
  const V b2 = Ops::AddSat(m2, m2);
  const V tp26 = Ops::AddSat(Ops::MulHi(t2, y[6]), y[2]);
  const V tm26 = Ops::SubSat(Ops::MulHi(t2, y[2]), y[6]);
  const V tp04 = Ops::AddSat(y[0], y[4]);
  const V tm04 = Ops::SubSat(y[0], y[4]);
  const V a0 = Ops::AddSat(tp04, tp26);
  const V a3 = Ops::SubSat(tp04, tp26);
  const V a1 = Ops::AddSat(tm04, tm26);
  const V a2 = Ops::SubSat(tm04, tm26);
  out[0] = Ops::template Sra16<6>(Ops::AddSat(a0, b0));
  out[1] = Ops::template Sra16<6>(Ops::AddSat(a1, b1));
  out[2] = Ops::template Sra16<6>(Ops::AddSat(a2, b2));
  out[3] = Ops::template Sra16<6>(Ops::AddSat(a3, b3));
  out[4] = Ops::template Sra16<6>(Ops::SubSat(a3, b3));
  out[5] = Ops::template Sra16<6>(Ops::SubSat(a2, b2));
  out[6] = Ops::template Sra16<6>(Ops::SubSat(a1, b1));
  out[7] = Ops::template Sra16<6>(Ops::SubSat(a0, b0));
}

// What the row pass gives a row of zeros in every lane: its rounding term
// shifted by 11 (the odd sums are 0, the even ones the rounding term).
constexpr int16_t ZeroRowValue(int r) { return static_cast<int16_t>(kIdctRowRounding[r] >> 11); }

// Ops::Load addresses the block (or blocks) by row; Ops::IsZero(v) says
// whether every lane of v is 0. Coded coefficients fill the rows from the
// top and seldom reach row 3, so rows 0..2 always take the row pass and
// rows 3..7, when all are zero (in every block of the call), skip it
// together and take its result for zeros: one branch that mostly goes the
// same way, where a test per row would often be mispredicted. `out`
// receives the transformed rows; inlined, so that they stay in registers
// for the caller's stores.
template <class Ops, class Blocks>
[[gnu::always_inline]] inline void TransformSimd(Blocks blocks, typename Ops::V* out) {
  using V = typename Ops::V;
  V x[8];
  for (int r = 0; r < 8; ++r) x[r] = Ops::Load(blocks, r);
  const bool low_only = Ops::IsZero(Ops::Or(Ops::Or(Ops::Or(x[3], x[4]), Ops::Or(x[5], x[6])), x[7]));
  V rows[8];
  // Unrolled, the eight rows' table loads become constants.
#pragma GCC unroll 8
  for (int r = 0; r < 3; ++r) {
    rows[r] = RowPassSimd<Ops>(x[r], kRegroupedRowTables[kIdctRowTableOfRow[r]], kIdctRowRounding[r]);
  }
  if (low_only) {
#pragma GCC unroll 8
    for (int r = 3; r < 8; ++r) rows[r] = Ops::Set16(ZeroRowValue(r));
  } else {
#pragma GCC unroll 8
    for (int r = 3; r < 8; ++r) {
      rows[r] = RowPassSimd<Ops>(x[r], kRegroupedRowTables[kIdctRowTableOfRow[r]], kIdctRowRounding[r]);
    }
  }
  ColumnPassSimd<Ops>(rows, out);
}

// The transform in place; Ops::Store writes a row back.
template <class Ops, class Blocks>
void InverseDctSimd(Blocks blocks) {
  typename Ops::V out[8];
  TransformSimd<Ops>(blocks, out);
  for (int r = 0; r < 8; ++r) Ops::Store(blocks, r, out[r]);
}

}  // namespace
}  // namespace zelk

#endif  // ZELK_DSP_INVERSE_DCT_SIMD_H_
