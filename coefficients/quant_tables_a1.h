// Kind A1 quantisation matrices: the JPEG example tables scaled by the
// picture's quality scale.
#ifndef ZELK_COEFFICIENTS_QUANT_TABLES_A1_H_
#define ZELK_COEFFICIENTS_QUANT_TABLES_A1_H_

#include <array>
#include <cstdint>

namespace zelk {

using QuantTable = std::array<int32_t, 64>;  // natural order

// ITU-T T.81 Annex K, Tables K.1 (luminance) and K.2 (chrominance).
inline constexpr QuantTable kBaseLumaQuantTable = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
inline constexpr QuantTable kBaseChromaQuantTable = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// destination[i] = base[i] * multiplier / divisor (truncated), held in
// 1..240. divisor must not be 0.
void ScaleQuantTable(QuantTable& destination, int32_t multiplier, int32_t divisor,
                     const QuantTable& base);

}  // namespace zelk

#endif  // ZELK_COEFFICIENTS_QUANT_TABLES_A1_H_
