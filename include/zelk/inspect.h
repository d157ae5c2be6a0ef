// What a compressed picture holds, read without reconstructing it: the
// header, how its macroblocks are coded, and the bytes it occupies. For tools
// that describe streams; decoding goes through <zelk/decoder.h>.
#ifndef ZELK_INSPECT_H_
#define ZELK_INSPECT_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "zelk/decoder.h"

namespace zelk {

// Macroblocks of one picture by how they are coded. In an intra picture
// every macroblock is coded and intra; in a repeat picture every one is
// copied. Kind A0 codes a mode per plane; its intra and residual counts are
// those of the luma pass.
struct MacroblockCounts {
  uint32_t coded = 0;     // set in the macroblock map
  uint32_t copied = 0;    // taken unchanged from the reference picture
  uint32_t intra = 0;     // coded standalone
  uint32_t residual = 0;  // coded as a difference to the reference picture
};

struct PictureInspection {
  Status status = Status::kRefused;  // as Decoder::Decode gives it for planes-only output
  Reason reason = Reason::kNone;
  PictureHeader header;
  size_t bytes = 0;  // as DecodeResult::bytes; set for pictures that parse
  Damage damage;     // set for damaged pictures
  MacroblockCounts macroblocks;  // set for pictures that parse
};

// Parses the bit data of one picture, within its `picture.size()` bytes.
// Headers wider or taller than `settings` (or the default Settings) allow
// give kPictureTooLarge, as Decoder does.
ZELK_EXPORT PictureInspection InspectPicture(std::span<const uint8_t> picture);
ZELK_EXPORT PictureInspection InspectPicture(std::span<const uint8_t> picture, const Settings& settings);

}  // namespace zelk

#endif  // ZELK_INSPECT_H_
