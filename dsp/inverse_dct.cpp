/*
 * Turns 8x8 blocks of coefficients into samples in integer arithmetic, in place. InverseDct runs
 * RowPass over the eight rows into a local buffer, then ColumnPass over each column of that
 * buffer, writing back to the block. Rows work in wrapping 32-bit sums and columns in saturating
 * 16-bit steps, as vector lanes do, so regrouping the arithmetic can change output bits. No state
 * is kept between blocks.
 */
#include "dsp/inverse_dct.h"

#include <algorithm>

#include "transform/inverse_dct.h"

namespace zelk {
namespace {

int16_t Saturate16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

// Signed 16x16 product's high half, floor(a * b / 65536).
int32_t MulHi(int16_t a, int16_t b) { return (int32_t{a} * int32_t{b}) >> 16; }

// Takes int32_t so that the sum is exact before it is clamped: 30000 + 10000 gives 32767, not a
// wrapped value.
int16_t AddSat(int32_t a, int32_t b) { return Saturate16(a + b); }
int16_t SubSat(int32_t a, int32_t b) { return Saturate16(a - b); }

// Sums of products wrap modulo 2^32, exactly as 32-bit multiply-accumulate
// lanes do; every single product (|w| <= 31521, |x| <= 32768) fits int32.
int32_t Dot2(int16_t w0, int16_t x0, int16_t w1, int16_t x1) {
  // Added as uint32_t because signed overflow is undefined.
  return static_cast<int32_t>(static_cast<uint32_t>(int32_t{w0} * x0) +
                              static_cast<uint32_t>(int32_t{w1} * x1));
}
int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Even inputs form a0..a3 and odd ones b0..b3; outputs k and 7 - k are the sum and difference of
// one pair. Rounding goes into the a terms alone, so both outputs carry it once.
void RowPass(const int16_t* x, const IdctRowTable& w, int32_t rounding, int16_t* out) {
  const int32_t a0 = Add32(Add32(Dot2(w[0], x[0], w[1], x[4]), Dot2(w[4], x[2], w[5], x[6])), rounding);
  const int32_t a1 = Add32(Add32(Dot2(w[2], x[0], w[3], x[4]), Dot2(w[6], x[2], w[7], x[6])), rounding);
  const int32_t a2 = Add32(Add32(Dot2(w[8], x[0], w[9], x[4]), Dot2(w[12], x[2], w[13], x[6])), rounding);
  const int32_t a3 = Add32(Add32(Dot2(w[10], x[0], w[11], x[4]), Dot2(w[14], x[2], w[15], x[6])), rounding);
  const int32_t b0 = Add32(Dot2(w[16], x[1], w[17], x[5]), Dot2(w[20], x[3], w[21], x[7]));
  const int32_t b1 = Add32(Dot2(w[18], x[1], w[19], x[5]), Dot2(w[22], x[3], w[23], x[7]));
  const int32_t b2 = Add32(Dot2(w[24], x[1], w[25], x[5]), Dot2(w[28], x[3], w[29], x[7]));
  const int32_t b3 = Add32(Dot2(w[26], x[1], w[27], x[5]), Dot2(w[30], x[3], w[31], x[7]));
  out[0] = Saturate16(Add32(a0, b0) >> 11);
  out[1] = Saturate16(Add32(a1, b1) >> 11);
  out[2] = Saturate16(Add32(a2, b2) >> 11);
  out[3] = Saturate16(Add32(a3, b3) >> 11);
  out[4] = Saturate16(Sub32(a3, b3) >> 11);
  out[5] = Saturate16(Sub32(a2, b2) >> 11);
  out[6] = Saturate16(Sub32(a1, b1) >> 11);
  out[7] = Saturate16(Sub32(a0, b0) >> 11);
}

// y[k] is row k of one column of the intermediate block; every value here
// is a saturated 16-bit quantity.
void ColumnPass(const int16_t* y, int16_t* out) {
  // Order matters because each step saturates: 30000 + 10000 - 10000 ends at 22767, not 30000.
  // Adding y[3] back makes the factor kIdctT3 / 65536 + 1.
  const int16_t tm35 = SubSat(AddSat(MulHi(kIdctT3, y[3]), y[3]), y[5]);
  const int16_t tp35 = AddSat(AddSat(MulHi(kIdctT3, y[5]), y[3]), y[5]);
  const int16_t tp17 = AddSat(MulHi(kIdctT1, y[7]), y[1]);
  const int16_t tm17 = SubSat(MulHi(kIdctT1, y[1]), y[7]);
  const int16_t b0 = AddSat(tp17, tp35);
  const int16_t b3 = SubSat(tm17, tm35);
  const int16_t s = SubSat(tp17, tp35);
  const int16_t d = AddSat(tm17, tm35);
  const int32_t m1 = MulHi(kIdctC4, AddSat(s, d));
  // Doubling after MulHi loses the product's next bit: 98304 gives 1, then 2, where a single shift
  // by 15 would give 3.
  const int16_t b1 = AddSat(m1, m1);
  const int32_t m2 = MulHi(kIdctC4, SubSat(s, d));
  const int16_t b2 = AddSat(m2, m2);
  const int16_t tp26 = AddSat(MulHi(kIdctT2, y[6]), y[2]);
  const int16_t tm26 = SubSat(MulHi(kIdctT2, y[2]), y[6]);
  const int16_t tp04 = AddSat(y[0], y[4]);
  const int16_t tm04 = SubSat(y[0], y[4]);
  const int16_t a0 = AddSat(tp04, tp26);
  const int16_t a3 = SubSat(tp04, tp26);
  const int16_t a1 = AddSat(tm04, tm26);
  const int16_t a2 = SubSat(tm04, tm26);
  // A 16-bit value shifted right by 6 lies in -512..511, so the cast loses nothing.
  out[0] = static_cast<int16_t>(AddSat(a0, b0) >> 6);
  out[1] = static_cast<int16_t>(AddSat(a1, b1) >> 6);
  out[2] = static_cast<int16_t>(AddSat(a2, b2) >> 6);
  out[3] = static_cast<int16_t>(AddSat(a3, b3) >> 6);
  out[4] = static_cast<int16_t>(SubSat(a3, b3) >> 6);
  out[5] = static_cast<int16_t>(SubSat(a2, b2) >> 6);
  out[6] = static_cast<int16_t>(SubSat(a1, b1) >> 6);
  out[7] = static_cast<int16_t>(SubSat(a0, b0) >> 6);
}

}  // namespace

void InverseDct(int16_t* block) {
  int16_t intermediate[64];
  for (int r = 0; r < 8; ++r) {
    // Weights and rounding are both picked by row index, so the two must stay in step.
    RowPass(block + 8 * r, kIdctRowTables[kIdctRowTableOfRow[r]], kIdctRowRounding[r],
            intermediate + 8 * r);
  }
  for (int c = 0; c < 8; ++c) {
    int16_t column[8];
    int16_t result[8];
    for (int k = 0; k < 8; ++k) column[k] = intermediate[8 * k + c];
    ColumnPass(column, result);
    for (int k = 0; k < 8; ++k) block[8 * k + c] = result[k];
  }
}

void InverseDctBlocks(int16_t* blocks, int count) {
  for (int i = 0; i < count; ++i) InverseDct(blocks + 64 * i);
}

}  // namespace zelk
