// Scoring an RGB image against the decoder's watermark pattern.
#ifndef ZELK_TOOLS_WATERMARK_CHECK_H_
#define ZELK_TOOLS_WATERMARK_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelk::tool {

struct WatermarkScore {
  size_t pixels = 0;
  size_t matches = 0;  // pixels whose chosen bit equals their pattern bit
  double fraction() const { return pixels ? double(matches) / double(pixels) : 0.0; }
};

enum class WatermarkVerdict {
  kMarked,        // (nearly) every chosen bit matches
  kNotMarked,     // about half match, as for any unmarked image
  kInconclusive,  // in between, or too few pixels to tell
};

// Regenerates the pattern for `bgr`'s pixels in memory order (3 bytes each,
// bottom row first, as the decoder's BGR output lies) and counts matches.
WatermarkScore ScoreWatermark(std::span<const uint8_t> bgr);

WatermarkVerdict JudgeWatermark(const WatermarkScore& score);
const char* VerdictName(WatermarkVerdict verdict);  // "marked", "not marked", "inconclusive"

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_WATERMARK_CHECK_H_
