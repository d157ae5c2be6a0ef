/*
 * Turns stream kinds, picture types, layout bytes and picture outcomes into the words the
 * subcommands print. Each enum switch lets its last case fall out to a final return, which also
 * catches a value outside the enum. For an outcome the loss cause is tested before the decoder's
 * status, so a picture lost by its cause is never reported by status alone.
 */
#include "tools/describe.h"

namespace zelk::tool {

const char* KindName(StreamKind kind) {
  switch (kind) {
    case StreamKind::kA0: return "A0";
    case StreamKind::kA1: return "A1";
    case StreamKind::kA3: break;
  }
  return "A3";
}

const char* TypeName(PictureType type) {
  switch (type) {
    case PictureType::kIntra: return "intra";
    case PictureType::kDelta: return "delta";
    case PictureType::kRepeat: break;
  }
  return "repeat";
}

std::string LayoutName(uint8_t layout) {
  if (layout == 0) return "yuy2";
  if (layout == 1) return "uyvy";
  return std::to_string(layout);
}

const char* ResultName(const StreamPicture& picture) {
  if (picture.cause == LossCause::kGeometry) return "other-geometry";
  if (picture.cause == LossCause::kRunOn) return "run-on";
  switch (picture.result.status) {
    case Status::kDecoded: return "decoded";
    case Status::kRefused: return "refused";
    case Status::kDamaged: break;
  }
  return "damaged";
}

std::string LossText(const StreamPicture& picture) {
  const PictureHeader& h = picture.result.header;
  if (picture.cause == LossCause::kGeometry) {
    return std::string("other geometry: ") + KindName(h.kind) + " " + std::to_string(h.width) + "x" +
           std::to_string(h.height);
  }
  if (picture.cause == LossCause::kRunOn) {
    return "decoded from wrong bits: ran on into the picture at byte " +
           std::to_string(picture.offset + picture.bytes);
  }
  std::string text = std::string(ResultName(picture)) + ": " + ReasonName(picture.result.reason);
  if (picture.result.status == Status::kDamaged) {
    // The damage offset counts from the picture's first byte, so the picture's own offset is
    // added: 40000 + 500 prints as 40500.
    text += " at byte " + std::to_string(picture.offset + picture.result.damage.byte_offset);
  }
  return text;
}

}  // namespace zelk::tool
