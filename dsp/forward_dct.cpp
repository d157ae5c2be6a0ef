#include "dsp/forward_dct.h"

namespace zelk {
namespace {

// The 8-point transform down each of the 8 columns of m (row-major), by
// the even/odd butterflies: the sums and differences of mirrored samples
// split the output into its even and odd frequencies. The loops run over
// the columns, eight independent lanes; the SIMD versions
// (dsp/forward_dct_simd.h) do the same operations in the same order.
void TransformColumns(float* m) {
  float out[64];
  for (int c = 0; c < 8; ++c) {
    const float s07 = m[c] + m[56 + c], d07 = m[c] - m[56 + c];
    const float s16 = m[8 + c] + m[48 + c], d16 = m[8 + c] - m[48 + c];
    const float s25 = m[16 + c] + m[40 + c], d25 = m[16 + c] - m[40 + c];
    const float s34 = m[24 + c] + m[32 + c], d34 = m[24 + c] - m[32 + c];
    const float e0 = s07 + s34, e3 = s07 - s34, e1 = s16 + s25, e2 = s16 - s25;
    out[c] = kDctC4 * (e0 + e1);
    out[32 + c] = kDctC4 * (e0 - e1);
    out[16 + c] = kDctC2 * e3 + kDctC6 * e2;
    out[48 + c] = kDctC6 * e3 - kDctC2 * e2;
    out[8 + c] = kDctC1 * d07 + kDctC3 * d16 + kDctC5 * d25 + kDctC7 * d34;
    out[24 + c] = kDctC3 * d07 - kDctC7 * d16 - kDctC1 * d25 - kDctC5 * d34;
    out[40 + c] = kDctC5 * d07 - kDctC1 * d16 + kDctC7 * d25 + kDctC3 * d34;
    out[56 + c] = kDctC7 * d07 - kDctC5 * d16 + kDctC3 * d25 - kDctC1 * d34;
  }
  for (int i = 0; i < 64; ++i) m[i] = out[i];
}

void Transpose(const float* in, float* out) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) out[8 * c + r] = in[8 * r + c];
  }
}

}  // namespace

// Columns first (vertical frequencies), then, transposed, the rows.
void ForwardDct(const int16_t* samples, float* out) {
  float m[64], t[64];
  for (int i = 0; i < 64; ++i) m[i] = samples[i];
  TransformColumns(m);
  Transpose(m, t);
  TransformColumns(t);
  Transpose(t, out);
}

void ForwardDctBlocks(const int16_t (*samples)[64], int count, float (*out)[64]) {
  for (int b = 0; b < count; ++b) ForwardDct(samples[b], out[b]);
}

}  // namespace zelk
