// Wall-clock timing that the encoder race and the speed report share.
#ifndef ZELK_BENCHMARKS_ENCODER_TIMING_H_
#define ZELK_BENCHMARKS_ENCODER_TIMING_H_

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace zelk::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds of one call of `pass`.
template <class Pass>
double TimePass(Pass&& pass) {
  const Clock::time_point t0 = Clock::now();
  pass();
  return Seconds(t0);
}

}  // namespace zelk::bench

#endif  // ZELK_BENCHMARKS_ENCODER_TIMING_H_
