// Forward 8x8 DCT in single precision, orthonormal: the inverse of the
// decoder's transform up to its rounding, so a block of 8 * v at entry 0
// comes from 64 samples of v. The encoder's plain version; the kernel table
// may hold faster ones, which give the same floats bit for bit.
#ifndef ZELK_DSP_FORWARD_DCT_H_
#define ZELK_DSP_FORWARD_DCT_H_

#include <array>
#include <cstdint>

namespace zelk {

// kDctBasis[8u + x] = c(u) / 2 * cos((2x + 1) u pi / 16), c(0) = 1 / sqrt(2),
// c(u) = 1 otherwise: the transform as a matrix, which ForwardDct computes
// with butterflies.
inline constexpr std::array<float, 64> kDctBasis = {
    0.353553391f, 0.353553391f, 0.353553391f, 0.353553391f, 0.353553391f, 0.353553391f, 0.353553391f, 0.353553391f,
    0.490392640f, 0.415734806f, 0.277785117f, 0.097545161f, -0.097545161f, -0.277785117f, -0.415734806f, -0.490392640f,
    0.461939766f, 0.191341716f, -0.191341716f, -0.461939766f, -0.461939766f, -0.191341716f, 0.191341716f, 0.461939766f,
    0.415734806f, -0.097545161f, -0.490392640f, -0.277785117f, 0.277785117f, 0.490392640f, 0.097545161f, -0.415734806f,
    0.353553391f, -0.353553391f, -0.353553391f, 0.353553391f, 0.353553391f, -0.353553391f, -0.353553391f, 0.353553391f,
    0.277785117f, -0.490392640f, 0.097545161f, 0.415734806f, -0.415734806f, -0.097545161f, 0.490392640f, -0.277785117f,
    0.191341716f, -0.461939766f, 0.461939766f, -0.191341716f, -0.191341716f, 0.461939766f, -0.461939766f, 0.191341716f,
    0.097545161f, -0.277785117f, 0.415734806f, -0.490392640f, 0.490392640f, -0.415734806f, 0.277785117f, -0.097545161f};

// The butterflies' constants, cos(k pi / 16) / 2.
inline constexpr float kDctC1 = 0.490392640f;
inline constexpr float kDctC2 = 0.461939766f;
inline constexpr float kDctC3 = 0.415734806f;
inline constexpr float kDctC4 = 0.353553391f;
inline constexpr float kDctC5 = 0.277785117f;
inline constexpr float kDctC6 = 0.191341716f;
inline constexpr float kDctC7 = 0.097545161f;

// samples: 64 values in natural order (sample or residual); out: 64
// coefficients in natural order, entry 8u + v for vertical frequency u.
void ForwardDct(const int16_t* samples, float* out);
// ForwardDct of `count` blocks, 64 entries apart.
void ForwardDctBlocks(const int16_t (*samples)[64], int count, float (*out)[64]);

}  // namespace zelk

#endif  // ZELK_DSP_FORWARD_DCT_H_
