#include "coefficients/quant_tables_a1.h"

#include <algorithm>

namespace zelk {

void ScaleQuantTable(QuantTable& destination, int32_t multiplier, int32_t divisor,
                     const QuantTable& base) {
  for (int i = 0; i < 64; ++i) {
    // base <= 121 and the multiplier is a header byte, so the product fits
    // easily in 64 bits; callers outside the decoder may pass any int32.
    const int64_t v = static_cast<int64_t>(base[i]) * multiplier / divisor;
    destination[i] = static_cast<int32_t>(std::clamp<int64_t>(v, 1, 240));
  }
}

}  // namespace zelk
