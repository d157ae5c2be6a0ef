// Forward 8x8 DCT in single precision, orthonormal: the inverse of the
// decoder's transform up to its rounding, so a block of 8 * v at entry 0
// comes from 64 samples of v.
#ifndef ZELK_ENCODER_FORWARD_DCT_H_
#define ZELK_ENCODER_FORWARD_DCT_H_

#include <array>
#include <cstdint>

namespace zelk::enc {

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

// samples: 64 values in natural order (sample or residual); out: 64
// coefficients in natural order, entry 8u + v for vertical frequency u.
void ForwardDct(const int16_t* samples, float* out);

}  // namespace zelk::enc

#endif  // ZELK_ENCODER_FORWARD_DCT_H_
