#include "encoder/forward_dct.h"

namespace zelk::enc {

// Rows first (t[r][v] = sum_x s[r][x] B[v][x]), then columns
// (out[u][v] = sum_r B[u][r] t[r][v]); both inner loops run over v, eight
// independent sums that the compiler keeps in vector registers.
void ForwardDct(const int16_t* samples, float* out) {
  float t[64];
  for (int r = 0; r < 8; ++r) {
    float row[8] = {};
    for (int x = 0; x < 8; ++x) {
      const float s = samples[8 * r + x];
      for (int v = 0; v < 8; ++v) row[v] += s * kDctBasis[8 * v + x];
    }
    for (int v = 0; v < 8; ++v) t[8 * r + v] = row[v];
  }
  for (int u = 0; u < 8; ++u) {
    float row[8] = {};
    for (int r = 0; r < 8; ++r) {
      const float b = kDctBasis[8 * u + r];
      for (int v = 0; v < 8; ++v) row[v] += b * t[8 * r + v];
    }
    for (int v = 0; v < 8; ++v) out[8 * u + v] = row[v];
  }
}

}  // namespace zelk::enc
