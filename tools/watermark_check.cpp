#include "tools/watermark_check.h"

#include "output/watermark.h"

namespace zelk::tool {
namespace {

// An unmarked image matches each pattern bit by chance, half the time; with
// at least 64 pixels a score of 99 % lies more than 15 standard deviations
// (0.5 / sqrt(pixels)) above that, and one of 60 % or less is what chance or
// a wiped mark gives.
constexpr size_t kFewestPixels = 64;
constexpr double kMarkedFraction = 0.99;
constexpr double kUnmarkedFraction = 0.60;

}  // namespace

WatermarkScore ScoreWatermark(std::span<const uint8_t> bgr) {
  WatermarkScore score;
  score.pixels = bgr.size() / 3;
  WatermarkSequence marks(kWatermarkSeed);
  for (size_t k = 0; k < score.pixels; ++k) {
    const WatermarkSequence::Mark m = marks.Next();
    const int bit = (bgr[3 * k + m.channel] >> m.position) & 1;
    score.matches += bit == m.bit;
  }
  return score;
}

WatermarkVerdict JudgeWatermark(const WatermarkScore& score) {
  if (score.pixels < kFewestPixels) return WatermarkVerdict::kInconclusive;
  if (score.fraction() >= kMarkedFraction) return WatermarkVerdict::kMarked;
  if (score.fraction() <= kUnmarkedFraction) return WatermarkVerdict::kNotMarked;
  return WatermarkVerdict::kInconclusive;
}

const char* VerdictName(WatermarkVerdict verdict) {
  switch (verdict) {
    case WatermarkVerdict::kMarked: return "marked";
    case WatermarkVerdict::kNotMarked: return "not marked";
    case WatermarkVerdict::kInconclusive: break;
  }
  return "inconclusive";
}

}  // namespace zelk::tool
