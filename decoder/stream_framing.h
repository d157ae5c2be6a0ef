// Framing of a stream, shared by the stream reader and the framing pass:
// where pictures and skipped ranges start and end, over the bytes known so
// far. A byte position is a picture start once its header is acceptable; a
// position whose header bytes have not all arrived is not yet known either
// way, and every search stops there, so a framing decided on some bytes is
// the one the whole stream gives.
#ifndef ZELK_DECODER_STREAM_FRAMING_H_
#define ZELK_DECODER_STREAM_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "zelk/decoder.h"
#include "zelk/stream.h"

namespace zelk {

enum class HeaderStart : uint8_t { kNo, kYes, kNotYet };

struct HeaderSearch {
  // The header found, or where the search stopped: the limit, the end of a
  // finished stream, or the first position not known yet.
  size_t at = 0;
  bool found = false;
};

struct StreamBytes {
  std::span<const uint8_t> data;  // the stream's bytes from `base` on
  size_t base = 0;
  bool finished = true;  // no bytes follow data
  Settings settings;
  std::optional<PictureHeader> geometry;  // of the first acceptable header

  size_t end() const { return base + data.size(); }
  std::span<const uint8_t> Bytes(size_t from, size_t to) const {
    return data.subspan(from - base, to - from);
  }
  bool Acceptable(const HeaderInfo& info) const;
  bool MatchesGeometry(const PictureHeader& header) const;
  // Whether an acceptable header (of the stream's geometry when
  // `same_geometry`) starts at `p`; `info` gets the header read there.
  HeaderStart StartAt(size_t p, bool same_geometry, HeaderInfo* info = nullptr) const;
  bool PrefixMayStart(const uint8_t* prefix, size_t n, bool same_geometry) const;
  // The first position in [from, limit) where such a header starts.
  HeaderSearch FindHeader(size_t from, bool same_geometry, size_t limit = SIZE_MAX) const;
  // The one run-on rule: a picture of the stream's geometry at `offset`
  // that needs `bytes` has run on when the next header of the stream's
  // geometry starts within them. Whole pictures are decoded only up to that
  // header (DecodeBound), so there they fail for lack of data instead.
  bool RunsOn(size_t offset, size_t bytes) const {
    return FindHeader(offset + 1, true, offset + bytes).found;
  }
  HeaderSearch DecodeBound(size_t offset) const { return FindHeader(offset + 1, true); }
};

// What framing the next stretch of bytes gives.
struct Framed {
  enum class Kind : uint8_t { kNeedMoreData, kEnd, kSkipped, kPicture } kind = Kind::kEnd;
  size_t offset = 0;
  size_t bytes = 0;  // of the skipped range or the picture
  // For pictures: the header as read, the fate and cause, and the result of
  // `measure` (or of the header check).
  StreamPicture picture;
};

// Decodes or parses one picture of the stream's geometry within its bytes
// (up to the next header of that geometry) and says how it went.
using Measure = std::function<DecodeResult(const PictureHeader& header, std::span<const uint8_t> bytes)>;

// Frames the stretch at `position`. `bytes.geometry` is set at the first
// acceptable header (before `measure` runs). A skipped range of a stream
// that is not finished may end where the known bytes stop; the next call
// goes on with the rest of it.
Framed FrameAt(StreamBytes& bytes, size_t position, const Measure& measure);

}  // namespace zelk

#endif  // ZELK_DECODER_STREAM_FRAMING_H_
