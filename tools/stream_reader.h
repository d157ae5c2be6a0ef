// Framing of a stream file: pictures one after another, each as long as the
// decoder says it is, with resynchronisation after damage.
//
// The first acceptable header fixes the stream's geometry (kind, width,
// height). A picture whose header matches it is decoded; a refused or
// damaged one, and one whose header names another kind or size, is
// concealed: the output picture of the last decoded picture stands in for
// it, so every input picture yields exactly one output picture. After a
// concealed picture the reader goes on at the next byte that starts an
// acceptable header; bytes that start no header at all are reported as
// skipped ranges and yield no picture.
//
// Damage does not always make the decoder fail: a picture may decode from
// wrong bits and run on into the pictures behind it. So a picture may use
// only the bytes before the next header of the stream's geometry; one that
// needs more is taken as such a run-on and concealed as well. In an intact
// picture that pattern (three marker bytes, a picture type and the exact
// size) practically never occurs.
#ifndef ZELK_TOOLS_STREAM_READER_H_
#define ZELK_TOOLS_STREAM_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zelk/decoder.h"
#include "zelk/parallel.h"

namespace zelk::tool {

enum class PictureFate : uint8_t {
  kDecoded,    // decoded by the decoder
  kConcealed,  // lost: the last output picture stands in for it
};

// Why the reader lost a picture whose header it found.
enum class LossCause : uint8_t {
  kNone,
  kDecoder,    // the decoder refused or damaged it (DecodeResult says why)
  kGeometry,   // its header names another kind or size than the stream's
  kRunOn,      // needed bytes beyond the next header of the stream's geometry
};

struct StreamPicture {
  size_t index = 0;   // place among the stream's pictures, from 0
  size_t offset = 0;  // byte offset of its header in the stream
  // Bytes it occupies; for a concealed picture, the bytes up to the next
  // header found.
  size_t bytes = 0;
  PictureFate fate = PictureFate::kDecoded;
  LossCause cause = LossCause::kNone;
  DecodeResult result;  // the decoder's result; header as far as read
  // The reader's output buffer (or, with OutputFormat::kNone, the decoder's
  // shown planes) holds this picture until the next call of Next(). False
  // for concealed pictures, whose output is not to be used, and for
  // kind A1 pictures whose layout byte names no packed order when packed
  // output is asked for: the legacy entry converts nothing for them, so the
  // previous output picture stands, as it does there.
  bool new_output = false;
};

struct ByteRange {
  size_t offset = 0;
  size_t bytes = 0;
};

struct StreamSummary {
  size_t decoded = 0;
  size_t concealed = 0;
  std::vector<size_t> concealed_offsets;
  std::vector<ByteRange> skipped;  // bytes that start no acceptable header
  bool clean() const { return concealed == 0 && skipped.empty(); }
  bool usable() const { return decoded > 0; }
};

class StreamReader {
 public:
  // With `threads` other than 1, a zelk::ParallelDecoder on that many worker
  // threads (0: one per core) decodes the pictures ahead while the stream is
  // intact; from the first picture it would not take as decoded on, the
  // reader goes on alone. The pictures, output and summary are the same.
  StreamReader(std::span<const uint8_t> stream, const DecodeOptions& options,
               const Settings& settings = {}, int threads = 1);

  // Frames and decodes the next picture. Returns false at the end of the
  // stream.
  bool Next(StreamPicture& picture);

  const StreamSummary& summary() const { return summary_; }
  // Set once the first acceptable header is found.
  const std::optional<PictureHeader>& geometry() const { return geometry_; }

  // What the last decoded picture left, untouched by any picture lost since:
  // the planes it showed (zero samples before the first), and the output
  // image in options.output's layout (zero bytes before the first) with the
  // header of the picture that wrote it.
  PictureView shown() const;
  std::span<const uint8_t> output() const {
    return from_parallel_ ? parallel_picture_.output : std::span<const uint8_t>(outputs_[output_]);
  }
  const PictureHeader& output_header() const { return output_header_; }

 private:
  // Three plane sets: the current and the reference picture, and a spare.
  // A picture is decoded with the spare in the role it rewrites, and the
  // roles move only once it has decoded, so a lost picture never touches the
  // set the last decoded picture showed, nor the reference it predicts from.
  // Kinds A3 and A0 intra pictures rewrite both roles (the reference gets a
  // copy of the current picture); they take the spare as current and, as
  // reference, whichever set is not shown, which they write only on success.
  struct PlaneSets {
    std::unique_ptr<uint8_t, void (*)(void*)> memory{nullptr, nullptr};
    PictureHeader geometry;
    PlaneBuffers Set(int index) const;
    bool Allocate(const PictureHeader& h);
  };
  static constexpr int kPlaneSets = 3;

  bool Acceptable(const HeaderInfo& info) const;
  bool MatchesGeometry(const PictureHeader& header) const;
  // First offset in from..end - 1 that starts an acceptable header (of the
  // stream's geometry when `same_geometry`), or `end`.
  size_t FindHeader(size_t from, size_t end, bool same_geometry) const;
  void Decode(const PictureHeader& header, StreamPicture& picture);
  // Marks the picture lost; it ends at `end`, or at the next header when 0.
  void Conceal(StreamPicture& picture, LossCause cause, size_t end = 0);
  std::span<const uint8_t> Rest(size_t offset) const { return stream_.subspan(offset); }

  // Allocates the plane sets and output images for the stream's geometry.
  bool Prepare(const PictureHeader& header);

  // Takes the parallel decoder's next picture if this reader would decode it
  // just so. Otherwise drops the parallel decoder and decodes again alone
  // from the last picture's restart point, so that its own plane sets and
  // output hold what the pictures handed out left; returns false then.
  bool NextFromParallel(StreamPicture& picture);
  bool TakesAsDecoded(const ParallelPicture& p);
  void GoOnAlone();

  std::span<const uint8_t> stream_;
  DecodeOptions options_;
  Settings settings_;
  Decoder decoder_;
  std::optional<PictureHeader> geometry_;
  PlaneSets planes_;
  int current_ = 0, reference_ = 1;
  bool shows_reference_ = false;
  std::vector<uint8_t> outputs_[2];  // the last decoded one and a spare
  int output_ = 0;
  PictureHeader output_header_;
  size_t position_ = 0;
  size_t index_ = 0;
  StreamSummary summary_;

  std::unique_ptr<ParallelDecoder> parallel_;
  ParallelPicture parallel_picture_;  // the last picture taken from it
  bool from_parallel_ = false;        // it holds the last decoded picture
  size_t restart_index_ = 0;          // that picture's restart point
  size_t restart_offset_ = 0;
};

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_STREAM_READER_H_
