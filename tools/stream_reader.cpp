#include "tools/stream_reader.h"

namespace zelk::tool {
namespace {

// Three equal bytes that name a stream kind: the cheap test in front of a
// full header read while scanning.
bool StartsWithMarker(std::span<const uint8_t> bytes) {
  if (bytes.size() < 3 || bytes[0] != bytes[1] || bytes[1] != bytes[2]) return false;
  const uint8_t m = bytes[0];
  return m == static_cast<uint8_t>(StreamKind::kA0) || m == static_cast<uint8_t>(StreamKind::kA1) ||
         m == static_cast<uint8_t>(StreamKind::kA3);
}

// Packed output converts only layouts 0 (YUY2) and 1 (UYVY).
bool NamesPackedOrder(const PictureHeader& header) { return header.output_layout <= 1; }

}  // namespace

StreamReader::StreamReader(std::span<const uint8_t> stream, const DecodeOptions& options,
                           const Settings& settings)
    : stream_(stream), options_(options), settings_(settings), decoder_(settings) {}

// An empty picture has nothing to show, so a header of zero width or height
// is no start of a picture for the tool, whatever the decoder makes of it.
bool StreamReader::Acceptable(const HeaderInfo& info) const {
  const PictureHeader& h = info.header;
  return info.status == Status::kDecoded && h.width > 0 && h.height > 0 &&
         h.width <= settings_.max_width && h.height <= settings_.max_height;
}

bool StreamReader::MatchesGeometry(const PictureHeader& header) const {
  return geometry_ && header.kind == geometry_->kind && header.width == geometry_->width &&
         header.height == geometry_->height;
}

size_t StreamReader::FindHeader(size_t from, size_t end, bool same_geometry) const {
  for (size_t p = from; p < end; ++p) {
    if (!StartsWithMarker(Rest(p))) continue;
    const HeaderInfo info = ReadPictureHeader(Rest(p));
    if (Acceptable(info) && (!same_geometry || MatchesGeometry(info.header))) return p;
  }
  return end;
}

bool StreamReader::Next(StreamPicture& picture) {
  while (position_ < stream_.size()) {
    const HeaderInfo info = ReadPictureHeader(Rest(position_));
    if (!Acceptable(info)) {
      const size_t next = FindHeader(position_ + 1, stream_.size(), false);
      summary_.skipped.push_back({position_, next - position_});
      position_ = next;
      continue;
    }
    if (!geometry_) {
      geometry_ = info.header;
      output_.assign(OutputSize(info.header, options_.output), 0);
    }
    picture = StreamPicture{};
    picture.index = index_++;
    picture.offset = position_;
    picture.result.header = info.header;
    if (MatchesGeometry(info.header)) {
      Decode(info.header, picture);
    } else {
      Conceal(picture, LossCause::kGeometry);
    }
    position_ += picture.bytes;
    return true;
  }
  return false;
}

void StreamReader::Decode(const PictureHeader& header, StreamPicture& picture) {
  DecodeOptions options = options_;
  if (options.output == OutputFormat::kPacked && !NamesPackedOrder(header)) {
    options.output = OutputFormat::kNone;
  }
  const std::span<uint8_t> output =
      options.output == OutputFormat::kNone ? std::span<uint8_t>() : std::span<uint8_t>(output_);
  picture.result = decoder_.Decode(Rest(position_), options, output);
  if (!picture.result.ok()) {
    Conceal(picture, LossCause::kDecoder);
    return;
  }
  const size_t end = position_ + picture.result.bytes;
  const size_t run_on = FindHeader(position_ + 1, end, true);
  if (run_on < end) {
    Conceal(picture, LossCause::kRunOn, run_on);
    return;
  }
  picture.fate = PictureFate::kDecoded;
  picture.bytes = picture.result.bytes;
  picture.new_output = options.output == options_.output;
  ++summary_.decoded;
}

void StreamReader::Conceal(StreamPicture& picture, LossCause cause, size_t end) {
  if (end == 0) end = FindHeader(picture.offset + 1, stream_.size(), false);
  picture.fate = PictureFate::kConcealed;
  picture.cause = cause;
  picture.bytes = end - picture.offset;
  ++summary_.concealed;
  summary_.concealed_offsets.push_back(picture.offset);
}

}  // namespace zelk::tool
