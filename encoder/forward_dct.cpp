#include "encoder/forward_dct.h"

namespace zelk::enc {
namespace {

constexpr float kC1 = 0.490392640f;  // cos(1 pi / 16) / 2
constexpr float kC2 = 0.461939766f;  // cos(2 pi / 16) / 2
constexpr float kC3 = 0.415734806f;  // cos(3 pi / 16) / 2
constexpr float kC4 = 0.353553391f;  // cos(4 pi / 16) / 2
constexpr float kC5 = 0.277785117f;  // cos(5 pi / 16) / 2
constexpr float kC6 = 0.191341716f;  // cos(6 pi / 16) / 2
constexpr float kC7 = 0.097545161f;  // cos(7 pi / 16) / 2

// The 8-point transform down each of the 8 columns of m (row-major), by
// the even/odd butterflies: the sums and differences of mirrored samples
// split the output into its even and odd frequencies. The loops run over
// the columns, eight independent lanes.
void TransformColumns(float* m) {
  float out[64];
  for (int c = 0; c < 8; ++c) {
    const float s07 = m[c] + m[56 + c], d07 = m[c] - m[56 + c];
    const float s16 = m[8 + c] + m[48 + c], d16 = m[8 + c] - m[48 + c];
    const float s25 = m[16 + c] + m[40 + c], d25 = m[16 + c] - m[40 + c];
    const float s34 = m[24 + c] + m[32 + c], d34 = m[24 + c] - m[32 + c];
    const float e0 = s07 + s34, e3 = s07 - s34, e1 = s16 + s25, e2 = s16 - s25;
    out[c] = kC4 * (e0 + e1);
    out[32 + c] = kC4 * (e0 - e1);
    out[16 + c] = kC2 * e3 + kC6 * e2;
    out[48 + c] = kC6 * e3 - kC2 * e2;
    out[8 + c] = kC1 * d07 + kC3 * d16 + kC5 * d25 + kC7 * d34;
    out[24 + c] = kC3 * d07 - kC7 * d16 - kC1 * d25 - kC5 * d34;
    out[40 + c] = kC5 * d07 - kC1 * d16 + kC7 * d25 + kC3 * d34;
    out[56 + c] = kC7 * d07 - kC5 * d16 + kC3 * d25 - kC1 * d34;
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

}  // namespace zelk::enc
