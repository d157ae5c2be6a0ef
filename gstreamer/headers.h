// Picture headers as the library's stream reader judges them.
#ifndef ZELK_GSTREAMER_HEADERS_H_
#define ZELK_GSTREAMER_HEADERS_H_

#include "zelk/decoder.h"

namespace zelk::gst {

// A header starts a picture when the decoder accepts it and it has pixels.
inline bool StartsPicture(const HeaderInfo& info) {
  return info.status == Status::kDecoded && info.header.width > 0 && info.header.height > 0;
}

inline bool SameGeometry(const PictureHeader& a, const PictureHeader& b) {
  return a.kind == b.kind && a.width == b.width && a.height == b.height;
}

}  // namespace zelk::gst

#endif  // ZELK_GSTREAMER_HEADERS_H_
