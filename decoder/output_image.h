// The caller's output image, checked against a picture header and turned
// into what the converters write: where picture row 0 of each plane starts
// and how far apart its rows are (negative when the image is bottom-up).
#ifndef ZELK_DECODER_OUTPUT_IMAGE_H_
#define ZELK_DECODER_OUTPUT_IMAGE_H_

#include <cstddef>
#include <cstdint>

#include "dsp/dsp.h"
#include "dsp/convert.h"
#include "zelk/decoder.h"

namespace zelk {

struct OutputTarget {
  // Never kPacked or kBgr24: those become kYuy2 or kUyvy by the layout
  // byte, and a bottom-up kBgr.
  OutputFormat format = OutputFormat::kNone;
  uint8_t* rows[3] = {nullptr, nullptr, nullptr};
  ptrdiff_t pitch[3] = {0, 0, 0};
  // The legacy image: packed or bottom-up BGR rows without gaps, which the
  // original converters and marking write in one walk.
  bool legacy = false;
};

// kNone when `image` fits a picture of `header` in `format`, else
// kBufferTooSmall (a plane too small, a pitch shorter than its row, or
// sizes that overflow). kPacked must already have passed LayoutFitsOutput.
Reason ResolveOutput(const PictureHeader& header, OutputFormat format, const OutputImage& image,
                     OutputTarget& target);

// Converts `planes` into the target, then marks it when asked.
void WriteOutput(const Dsp& dsp, const ConstPlanes& planes, const PictureHeader& header,
                 const OutputTarget& target, bool watermark);

}  // namespace zelk

#endif  // ZELK_DECODER_OUTPUT_IMAGE_H_
