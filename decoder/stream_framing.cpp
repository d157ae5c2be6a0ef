#include "decoder/stream_framing.h"

#include <algorithm>
#include <cstring>

#include "zelk/inspect.h"

namespace zelk {
namespace {

// The most bytes ReadPictureHeader reads.
constexpr size_t kHeaderBytes = 11;

bool IsMarker(uint8_t byte) {
  return byte == static_cast<uint8_t>(StreamKind::kA0) ||
         byte == static_cast<uint8_t>(StreamKind::kA1) || byte == static_cast<uint8_t>(StreamKind::kA3);
}

Framed NeedMoreData(size_t position) {
  Framed f;
  f.kind = Framed::Kind::kNeedMoreData;
  f.offset = position;
  return f;
}

// Marks the picture lost; it ends at `end`, or at the next acceptable
// header when there is no end yet.
Framed Lose(const StreamBytes& bytes, Framed f, LossCause cause, std::optional<size_t> end = {}) {
  if (!end) {
    const HeaderSearch next = bytes.FindHeader(f.offset + 1, false);
    if (!next.found && !bytes.finished) return NeedMoreData(f.offset);
    end = next.at;
  }
  f.picture.fate = PictureFate::kConcealed;
  f.picture.cause = cause;
  f.bytes = f.picture.bytes = *end - f.offset;
  return f;
}

}  // namespace

// An empty picture has nothing to show, so a header of zero width or height
// is no start of a picture here, whatever the decoder makes of it.
bool StreamBytes::Acceptable(const HeaderInfo& info) const {
  const PictureHeader& h = info.header;
  return info.status == Status::kDecoded && h.width > 0 && h.height > 0 &&
         h.width <= settings.max_width && h.height <= settings.max_height;
}

bool StreamBytes::MatchesGeometry(const PictureHeader& header) const {
  return geometry && header.kind == geometry->kind && header.width == geometry->width &&
         header.height == geometry->height;
}

// The header fields among the first `n` bytes (three marker bytes known to
// agree), checked as ReadPictureHeader, Acceptable and MatchesGeometry check
// them: false when no bytes that follow can make an acceptable header, so
// that a few bytes at the end of what has arrived rarely hold a picture back.
bool StreamBytes::PrefixMayStart(const uint8_t* d, size_t n, bool same_geometry) const {
  if (n >= 4 && (d[3] < 0xA0 || d[3] > 0xA2)) return false;
  if (n >= 8) {
    const int height = d[4] << 8 | d[5], width = d[6] << 8 | d[7];
    if (height == 0 || width == 0 || height > settings.max_height || width > settings.max_width) return false;
    if (same_geometry && (height != geometry->height || width != geometry->width)) return false;
  }
  if (n >= 9) {
    const bool a1 = d[0] == static_cast<uint8_t>(StreamKind::kA1);
    if (a1 ? (d[8] < 20 || d[8] > 120) : (d[8] < 2 || d[8] > 20)) return false;
  }
  return true;
}

HeaderStart StreamBytes::StartAt(size_t p, bool same_geometry, HeaderInfo* info) const {
  if (p >= end()) return finished ? HeaderStart::kNo : HeaderStart::kNotYet;
  const size_t n = end() - p;
  const uint8_t* d = data.data() + (p - base);
  for (size_t i = 0; i < std::min<size_t>(n, 3); ++i) {
    if (!IsMarker(d[i]) || d[i] != d[0]) return HeaderStart::kNo;
  }
  if (same_geometry && d[0] != static_cast<uint8_t>(geometry->kind)) return HeaderStart::kNo;
  if (n < kHeaderBytes && !finished) {
    return PrefixMayStart(d, n, same_geometry) ? HeaderStart::kNotYet : HeaderStart::kNo;
  }
  const HeaderInfo read = ReadPictureHeader({d, n});
  if (info) *info = read;
  const bool yes = Acceptable(read) && (!same_geometry || MatchesGeometry(read.header));
  return yes ? HeaderStart::kYes : HeaderStart::kNo;
}

// memchr finds the marker byte of the stream's kind, so the scan through a
// decoded picture's bytes costs little.
HeaderSearch StreamBytes::FindHeader(size_t from, bool same_geometry, size_t limit) const {
  const size_t stop = std::min(limit, end());
  const uint8_t* d = data.data();
  for (size_t p = from; p < stop; ++p) {
    if (same_geometry) {
      const void* hit = std::memchr(d + (p - base), static_cast<uint8_t>(geometry->kind), stop - p);
      if (!hit) break;
      p = base + size_t(static_cast<const uint8_t*>(hit) - d);
    } else if (!IsMarker(d[p - base])) {
      continue;
    }
    switch (StartAt(p, same_geometry)) {
      case HeaderStart::kYes: return {p, true};
      case HeaderStart::kNotYet: return {p, false};
      case HeaderStart::kNo: break;
    }
  }
  return {stop, false};
}

Framed FrameAt(StreamBytes& bytes, size_t position, const Measure& measure) {
  if (position >= bytes.end()) {
    if (!bytes.finished) return NeedMoreData(position);
    return {};
  }
  Framed f;
  f.offset = position;
  HeaderInfo info;
  switch (bytes.StartAt(position, false, &info)) {
    case HeaderStart::kNotYet: return NeedMoreData(position);
    case HeaderStart::kNo:
      f.kind = Framed::Kind::kSkipped;
      f.bytes = bytes.FindHeader(position + 1, false).at - position;
      return f;
    case HeaderStart::kYes: break;
  }
  if (!bytes.geometry) bytes.geometry = info.header;
  f.kind = Framed::Kind::kPicture;
  f.picture.offset = position;
  f.picture.result.header = info.header;
  if (!bytes.MatchesGeometry(info.header)) return Lose(bytes, f, LossCause::kGeometry);

  // Bytes that did not reach the decoder can change only a result that ran
  // out of them; every other result stands however many more arrive.
  const HeaderSearch bound = bytes.DecodeBound(position);
  f.picture.result = measure(info.header, bytes.Bytes(position, bound.at));
  const DecodeResult& r = f.picture.result;
  if (r.ok()) {
    f.picture.fate = PictureFate::kDecoded;
    f.bytes = f.picture.bytes = r.bytes;
    return f;
  }
  const bool out_of_bytes = r.reason == Reason::kEndOfData || r.reason == Reason::kShortHeader;
  if (out_of_bytes && !bound.found && !bytes.finished) return NeedMoreData(position);
  if (r.reason == Reason::kEndOfData && bound.found) return Lose(bytes, f, LossCause::kRunOn, bound.at);
  return Lose(bytes, f, LossCause::kDecoder);
}

std::vector<StreamIndexEntry> IndexStream(std::span<const uint8_t> stream, const Settings& settings) {
  StreamBytes bytes;
  bytes.data = stream;
  bytes.settings = settings;
  const Measure parse = [&settings](const PictureHeader&, std::span<const uint8_t> picture) {
    const PictureInspection i = InspectPicture(picture, settings);
    DecodeResult r;
    r.status = i.status;
    r.reason = i.reason;
    r.header = i.header;
    r.bytes = i.bytes;
    r.damage = i.damage;
    return r;
  };
  std::vector<StreamIndexEntry> entries;
  for (size_t position = 0;;) {
    const Framed f = FrameAt(bytes, position, parse);
    if (f.kind == Framed::Kind::kEnd) break;
    if (f.kind == Framed::Kind::kPicture) {
      entries.push_back({entries.size(), f.offset, f.bytes, f.picture.result.header.type,
                         f.picture.fate == PictureFate::kDecoded});
    }
    position += f.bytes;
  }
  return entries;
}

}  // namespace zelk
