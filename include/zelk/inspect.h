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
