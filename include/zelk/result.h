// What a decode or an inspection reports besides its status: why a picture
// was refused or damaged, and where; how its macroblocks are coded.
// <zelk/decoder.h> and <zelk/inspect.h> include this header; the library's
// lower layers include it alone, so that they depend on these types only.
#ifndef ZELK_RESULT_H_
#define ZELK_RESULT_H_

#include <cstddef>
#include <cstdint>

namespace zelk {

enum class Reason : uint8_t {
  kNone,
  // Refused headers.
  kMarker,           // the three marker bytes name no stream kind
  kShortHeader,      // fewer bytes than the header and its first bit-data byte
  kPictureType,      // picture type is not intra, delta or repeat
  kByte8Range,       // quality scale or quantiser out of range
  kOutputLayout,     // output layout byte unusable for this kind / output
  kMapRoom,          // macroblock count above the legacy entry's map
  kPictureTooLarge,  // width or height above Settings limits
  kBufferTooSmall,   // a plane or the output buffer is smaller than needed
  // Damaged data.
  kRunPastRange,          // a zero run passes the block's coded range
  kLevelAtLastPosition,   // kind A1: a level at the last addressable position
  kLevelTooLarge,         // kinds A3/A0: a level outside -341..341
  kEndOfData,             // a bit was needed from beyond the picture's bytes
  // Neither.
  kOutOfMemory,  // the memory for the decoder's planes or frames could not be had
  kMovedFrom,    // the object was moved from and holds no decoder
};

struct Damage {
  int macroblock = -1;      // raster index of the macroblock (its block's, in kind A0)
  int plane = -1;           // 0 Y, 1 U, 2 V
  size_t byte_offset = 0;   // byte of the picture where decoding stopped
};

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

}  // namespace zelk

#endif  // ZELK_RESULT_H_
