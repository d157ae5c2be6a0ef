// The constants of the bit-exact fixed-point 8x8 inverse DCT: a 32-bit
// multiply-accumulate row pass on pre-scaled weights, then a saturating
// 16-bit column pass. The kernels that use them are in dsp/inverse_dct.h.
#ifndef ZELK_TRANSFORM_INVERSE_DCT_H_
#define ZELK_TRANSFORM_INVERSE_DCT_H_

#include <algorithm>
#include <array>
#include <cstdint>

namespace zelk {

// Row weight tables in stored order: groups of four weights multiplied lane
// by lane with (x0, x4, x0, x4), (x2, x6, x2, x6), (x0, x4, x0, x4),
// (x2, x6, x2, x6), (x1, x5, x1, x5), (x3, x7, x3, x7), (x1, x5, x1, x5),
// (x3, x7, x3, x7), adjacent products summed in pairs into a0 a1 | a0 a1 |
// a2 a3 | a2 a3 | b0 b1 | b0 b1 | b2 b3 | b2 b3. Row r uses table
// kIdctRowTableOfRow[r].
using IdctRowTable = std::array<int16_t, 32>;
inline constexpr std::array<IdctRowTable, 4> kIdctRowTables = {{
    {16384, 16384, 16384, -16384, 21407, 8867,  8867,  -21407, 16384, -16384, 16384,
     16384, -8867, 21407, -21407, -8867, 22725, 12873, 19266,  -22725, 19266, 4520,
     -4520, -12873, 12873, 4520,  4520,  19266, -22725, 19266, -12873, -22725},
    {22725,  22725, 22725,  -22725, 29692,  12299, 12299,  -29692, 22725, -22725, 22725,
     22725,  -12299, 29692, -29692, -12299, 31521, 17855,  26722, -31521, 26722, 6270,
     -6270,  -17855, 17855, 6270,   6270,   26722, -31521, 26722, -17855, -31521},
    {21407,  21407, 21407,  -21407, 27969,  11585, 11585,  -27969, 21407, -21407, 21407,
     21407,  -11585, 27969, -27969, -11585, 29692, 16819,  25172, -29692, 25172, 5906,
     -5906,  -16819, 16819, 5906,   5906,   25172, -29692, 25172, -16819, -29692},
    {19266,  19266, 19266,  -19266, 25172,  10426, 10426,  -25172, 19266, -19266, 19266,
     19266,  -10426, 25172, -25172, -10426, 26722, 15137,  22654, -26722, 22654, 5315,
     -5315,  -15137, 15137, 5315,   5315,   22654, -26722, 22654, -15137, -26722},
}};
inline constexpr std::array<uint8_t, 8> kIdctRowTableOfRow = {0, 1, 2, 3, 0, 3, 2, 1};

// Added to the even sums of each row. Row 0's 32 * 2048 acts as the rounding
// term of the final shift by 6, since row 0 enters every output once.
inline constexpr std::array<int32_t, 8> kIdctRowRounding = {65536, 3597, 2260, 1203,
                                                            0,     120,  512,  512};

// Column constants: tan(pi/16), tan(2pi/16), tan(3pi/16) - 1 in Q16 and
// cos(pi/4) in Q15.
inline constexpr int16_t kIdctT1 = 13036;
inline constexpr int16_t kIdctT2 = 27146;
inline constexpr int16_t kIdctT3 = -21746;
inline constexpr int16_t kIdctC4 = 23170;

// A block whose only coefficient is entry 0 = dc transforms to constant
// rows. Its row pass gives row 0 the value y0 = sat(8 * dc + 32) in every
// column ((16384 * dc + 65536) >> 11, which cannot wrap), rows 1 and 2 the 1
// of their rounding terms and the other rows 0; the column pass of
// (y0, 1, 1, 0, 0, 0, 0, 0) then leaves in row r the value
// sat(sat(y0 + kDcRowFirst[r]) + kDcRowSecond[r]) >> 6 (-512..511).
inline constexpr std::array<int16_t, 8> kDcRowFirst = {1, 0, 0, -1, -1, 0, 0, 1};
inline constexpr std::array<int16_t, 8> kDcRowSecond = {1, 0, 0, 0, 0, 0, 0, -1};
inline int16_t DcRowStart(int16_t dc) {
  return static_cast<int16_t>(std::clamp(8 * int32_t{dc} + 32, -32768, 32767));
}

}  // namespace zelk

#endif  // ZELK_TRANSFORM_INVERSE_DCT_H_
