#include "tools/stream_reader.h"

#include <cstdlib>
#include <cstring>

namespace zelk::tool {
namespace {

bool IsMarker(uint8_t byte) {
  return byte == static_cast<uint8_t>(StreamKind::kA0) ||
         byte == static_cast<uint8_t>(StreamKind::kA1) || byte == static_cast<uint8_t>(StreamKind::kA3);
}

// Packed output converts only layouts 0 (YUY2) and 1 (UYVY).
bool NamesPackedOrder(const PictureHeader& header) { return header.output_layout <= 1; }

// Whether a decoded picture shows the reference picture or the current one.
bool ShowsReference(const PictureHeader& h) {
  return h.type == PictureType::kRepeat || (h.type == PictureType::kIntra && h.kind == StreamKind::kA1);
}

}  // namespace

PlaneBuffers StreamReader::PlaneSets::Set(int index) const {
  const size_t luma = geometry.luma_size(), chroma = geometry.chroma_size();
  uint8_t* base = memory.get() + size_t(index) * (luma + 2 * chroma);
  return {{base, luma}, {base + luma, chroma}, {base + luma + chroma, chroma}};
}

// calloc: zero samples, as the decoder's planes start, and pages that stay
// unmapped until a picture writes them.
bool StreamReader::PlaneSets::Allocate(const PictureHeader& h) {
  geometry = h;
  const size_t bytes = kPlaneSets * (h.luma_size() + 2 * h.chroma_size());
  memory = {static_cast<uint8_t*>(std::calloc(bytes, 1)), &std::free};
  return memory != nullptr;
}

StreamReader::StreamReader(std::span<const uint8_t> stream, const DecodeOptions& options,
                           const Settings& settings, int threads)
    : stream_(stream), options_(options), settings_(settings), decoder_(settings) {
  if (threads != 1) parallel_ = std::make_unique<ParallelDecoder>(stream, options, threads, settings);
}

PictureView StreamReader::shown() const {
  if (from_parallel_) return parallel_picture_.shown;
  if (!planes_.memory) return {};
  const PictureHeader& h = planes_.geometry;
  const PlaneBuffers p = planes_.Set(shows_reference_ ? reference_ : current_);
  return {p.y.data(), p.u.data(), p.v.data(), h.width, h.height, h.padded_width(),
          h.padded_width() / 2, h.padded_height()};
}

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

// Looks for three equal marker bytes first; memchr keeps the scan of every
// decoded picture's bytes cheap.
size_t StreamReader::FindHeader(size_t from, size_t end, bool same_geometry) const {
  const uint8_t* data = stream_.data();
  const uint8_t kind = same_geometry ? static_cast<uint8_t>(geometry_->kind) : 0;
  for (size_t p = from; p + 2 < end; ++p) {
    if (same_geometry) {
      const void* hit = std::memchr(data + p, kind, end - 2 - p);
      if (!hit) break;
      p = size_t(static_cast<const uint8_t*>(hit) - data);
    }
    if (!IsMarker(data[p]) || data[p + 1] != data[p] || data[p + 2] != data[p]) continue;
    const HeaderInfo info = ReadPictureHeader(Rest(p));
    if (Acceptable(info) && (!same_geometry || MatchesGeometry(info.header))) return p;
  }
  return end;
}

bool StreamReader::Prepare(const PictureHeader& header) {
  geometry_ = header;
  const size_t bytes = OutputSize(header, options_.output);
  outputs_[0].assign(bytes, 0);
  outputs_[1].assign(bytes, 0);
  output_header_ = header;
  return planes_.Allocate(header);
}

bool StreamReader::Next(StreamPicture& picture) {
  if (parallel_ && NextFromParallel(picture)) return true;
  while (position_ < stream_.size()) {
    const HeaderInfo info = ReadPictureHeader(Rest(position_));
    if (!Acceptable(info)) {
      const size_t next = FindHeader(position_ + 1, stream_.size(), false);
      summary_.skipped.push_back({position_, next - position_});
      position_ = next;
      continue;
    }
    if (!geometry_) Prepare(info.header);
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

// The parallel decoder hands out pictures of the first picture's kind and
// size that decode and follow one another without a gap. This reader also
// refuses some headers it accepts, and a picture that uses bytes from the
// next header of the stream's geometry on.
bool StreamReader::TakesAsDecoded(const ParallelPicture& p) {
  if (!Acceptable({Status::kDecoded, Reason::kNone, p.result.header})) return false;
  if (!geometry_) Prepare(p.result.header);
  const size_t end = p.offset + p.result.bytes;
  return FindHeader(p.offset + 1, end, true) == end;
}

bool StreamReader::NextFromParallel(StreamPicture& picture) {
  if (parallel_->Next(parallel_picture_) && TakesAsDecoded(parallel_picture_)) {
    const ParallelPicture& p = parallel_picture_;
    picture = StreamPicture{};
    picture.index = index_++;
    picture.offset = p.offset;
    picture.bytes = p.result.bytes;
    picture.result = p.result;
    picture.new_output = true;
    position_ = p.offset + p.result.bytes;
    output_header_ = p.result.header;
    restart_index_ = p.restart_index;
    restart_offset_ = p.restart_offset;
    from_parallel_ = true;
    ++summary_.decoded;
    return true;
  }
  GoOnAlone();
  return false;
}

// Every picture from the restart point on decodes as it did in the parallel
// decoder, so redecoding them counts each once.
void StreamReader::GoOnAlone() {
  parallel_.reset();
  from_parallel_ = false;
  if (index_ == 0 || position_ == stream_.size()) return;
  const size_t resume = index_;
  summary_.decoded -= resume - restart_index_;
  index_ = restart_index_;
  position_ = restart_offset_;
  for (StreamPicture p; index_ < resume && Next(p);) {
  }
}

void StreamReader::Decode(const PictureHeader& header, StreamPicture& picture) {
  if (!planes_.memory) {
    picture.result.reason = Reason::kBufferTooSmall;
    Conceal(picture, LossCause::kDecoder);
    return;
  }
  DecodeOptions options = options_;
  if (options.output == OutputFormat::kPacked && !NamesPackedOrder(header)) {
    options.output = OutputFormat::kNone;
  }
  const int spare = 3 - current_ - reference_;  // sets 0, 1 and 2
  int current = current_, reference = reference_;
  if (header.type == PictureType::kDelta) {
    current = spare;
  } else if (header.type == PictureType::kIntra && header.kind == StreamKind::kA1) {
    reference = spare;
  } else if (header.type == PictureType::kIntra) {
    current = spare;
    reference = shows_reference_ ? current_ : reference_;
  }
  std::vector<uint8_t>& output = outputs_[1 - output_];
  // The decoder sees the bytes up to the next header of the stream's
  // geometry only: a picture that needs more has run on into it. This also
  // keeps resynchronisation linear, since no byte is decoded twice.
  const size_t next_header = FindHeader(position_ + 1, stream_.size(), true);
  picture.result = decoder_.Decode(stream_.subspan(position_, next_header - position_), options,
                                   planes_.Set(current), planes_.Set(reference),
                                   options.output == OutputFormat::kNone ? std::span<uint8_t>()
                                                                         : std::span<uint8_t>(output));
  if (!picture.result.ok()) {
    const bool run_on =
        picture.result.reason == Reason::kEndOfData && next_header < stream_.size();
    if (run_on) {
      Conceal(picture, LossCause::kRunOn, next_header);
    } else {
      Conceal(picture, LossCause::kDecoder);
    }
    return;
  }
  current_ = current;
  reference_ = reference;
  shows_reference_ = ShowsReference(header);
  picture.fate = PictureFate::kDecoded;
  picture.bytes = picture.result.bytes;
  picture.new_output = options.output == options_.output;
  if (picture.new_output) {
    output_ = 1 - output_;
    output_header_ = header;
  }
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
