// Names of header fields and picture outcomes, as the subcommands print
// them.
#ifndef ZELK_TOOLS_DESCRIBE_H_
#define ZELK_TOOLS_DESCRIBE_H_

#include <string>

#include "zelk/stream.h"
#include "zelk/decoder.h"

namespace zelk::tool {

const char* KindName(StreamKind kind);      // "A0", "A1", "A3"
const char* TypeName(PictureType type);     // "intra", "delta", "repeat"
std::string LayoutName(uint8_t layout);     // "yuy2", "uyvy", or the byte's value
// "decoded", "refused", "damaged", "other-geometry" or "run-on".
const char* ResultName(const StreamPicture& picture);
// Why a concealed picture was lost: "damaged: run-past-range at byte 40500",
// "refused: byte8-range", "other geometry: A3 288x352".
std::string LossText(const StreamPicture& picture);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_DESCRIBE_H_
