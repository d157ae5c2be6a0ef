// Names of header fields as the zelk program prints them.
#ifndef ZELK_PYTHON_NAMES_H_
#define ZELK_PYTHON_NAMES_H_

#include <string>

#include "zelk/decoder.h"

namespace zelk::python {

// The switch has no default, so a compiler can warn about an enumerator without a name; a value
// outside the enumeration ends at "?".
inline const char* KindName(StreamKind kind) {
  switch (kind) {
    case StreamKind::kA0: return "A0";
    case StreamKind::kA1: return "A1";
    case StreamKind::kA3: return "A3";
  }
  return "?";
}

inline const char* TypeName(PictureType type) {
  switch (type) {
    case PictureType::kIntra: return "intra";
    case PictureType::kDelta: return "delta";
    case PictureType::kRepeat: return "repeat";
  }
  return "?";
}

// The byte is promoted to int, so a layout without a name prints as its number: 7 gives "7".
inline std::string LayoutName(uint8_t layout) {
  if (layout == 0) return "yuy2";
  if (layout == 1) return "uyvy";
  return std::to_string(layout);
}

}  // namespace zelk::python

#endif  // ZELK_PYTHON_NAMES_H_
