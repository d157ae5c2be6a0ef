// Saturation of sample values to 0..255 by table, as the plain kernels do it.
#ifndef ZELK_DSP_CLAMP_H_
#define ZELK_DSP_CLAMP_H_

#include <array>
#include <cstdint>

namespace zelk {

// Entry v + 1024 holds v clamped to 0..255, for v in -1024..1023: wide
// enough for a transformed sample (-512..511) plus a reference sample, and
// for every value the RGB equations produce.
inline constexpr std::array<uint8_t, 2048> kSampleClamp = [] {
  std::array<uint8_t, 2048> table{};
  for (int i = 0; i < 2048; ++i) table[i] = static_cast<uint8_t>(i < 1024 ? 0 : i < 1279 ? i - 1024 : 255);
  return table;
}();

inline uint8_t ClampSample(int v) { return kSampleClamp[v + 1024]; }

}  // namespace zelk

#endif  // ZELK_DSP_CLAMP_H_
