#include "encoder/forward_dct.h"

namespace zelk::enc {

// Rows first (t[r][v] = sum_x s[r][x] B[v][x]), then columns
// (out[u][v] = sum_r B[u][r] t[r][v]); both loops vectorise over v.
void ForwardDct(const int16_t* samples, float* out) {
  float t[64];
  for (int r = 0; r < 8; ++r) {
    for (int v = 0; v < 8; ++v) {
      float sum = 0;
      for (int x = 0; x < 8; ++x) sum += samples[8 * r + x] * kDctBasis[8 * v + x];
      t[8 * r + v] = sum;
    }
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
