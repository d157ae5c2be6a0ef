// Reading a whole stream file: framing, resynchronisation after damage and
// concealment, over bytes in memory, a file, or bytes that arrive a piece at
// a time.
//
// Pictures follow one another, each as long as the decoder says it is. The
// first acceptable header fixes the stream's geometry (kind, width, height).
// A picture whose header matches it is decoded; a refused or damaged one,
// and one whose header names another kind or size, is concealed: the output
// picture of the last decoded picture stands in for it, so every picture
// found yields exactly one output picture. After a concealed picture the
// reader goes on at the next byte that starts an acceptable header; bytes
// that start no header at all are reported as skipped ranges and yield no
// picture.
//
// Damage does not always make the decoder fail: a picture may decode from
// wrong bits and run on into the pictures behind it. So a picture may use
// only the bytes before the next header of the stream's geometry; one that
// needs more has run on and is concealed as well. In an intact picture that
// pattern (three marker bytes, a picture type and the exact size)
// practically never occurs. The serial and the threaded reader apply this
// one rule alike, so their pictures are the same.
//
//   zelk::StreamOptions options;
//   options.decode.output = zelk::OutputFormat::kBgr24;
//   auto reader = zelk::StreamReader::OpenFile("clip.zelk", options);
//   for (zelk::StreamPicture p; reader && reader->Next(p) == zelk::ReadStatus::kPicture;) {
//     show(reader->output());  // the concealing picture too, for a lost one
//   }
#ifndef ZELK_STREAM_H_
#define ZELK_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zelk/decoder.h"

namespace zelk {

enum class PictureFate : uint8_t {
  kDecoded,    // decoded by the decoder
  kConcealed,  // lost: the last output picture stands in for it
};

// Why the reader lost a picture whose header it found.
enum class LossCause : uint8_t {
  kNone,
  kDecoder,   // the decoder refused or damaged it (DecodeResult says why)
  kGeometry,  // its header names another kind or size than the stream's
  kRunOn,     // needed bytes from the next header of the stream's geometry on
};

struct StreamPicture {
  size_t index = 0;   // place among the stream's pictures, from 0
  size_t offset = 0;  // byte offset of its header in the stream
  // Bytes it occupies; for a concealed picture, the bytes up to the next
  // header found (of the stream's geometry for a run-on, of any otherwise).
  size_t bytes = 0;
  PictureFate fate = PictureFate::kDecoded;
  LossCause cause = LossCause::kNone;
  DecodeResult result;  // the decoder's result; header as far as read
  // The reader's output() (or, with OutputFormat::kNone, its shown() planes)
  // holds this picture until the next call of Next(). False for concealed
  // pictures, whose output is not to be used, and for kind A1 pictures
  // whose layout byte names no packed order when packed output is asked
  // for: the legacy entry converts nothing for them, so the previous output
  // picture stands, as it does there.
  bool new_output = false;
};

struct ByteRange {
  size_t offset = 0;
  size_t bytes = 0;
};

// What the reader met so far.
struct StreamSummary {
  size_t decoded = 0;                    // pictures decoded
  size_t concealed = 0;                  // pictures lost and concealed
  std::vector<size_t> concealed_offsets; // byte offset of each concealed picture
  std::vector<ByteRange> skipped;        // bytes that start no acceptable header
  // Every picture decoded and every byte used.
  bool clean() const { return concealed == 0 && skipped.empty(); }
  // At least one picture decoded.
  bool usable() const { return decoded > 0; }
};

struct StreamOptions {
  DecodeOptions decode;  // deblocking, watermark, output format
  Settings settings;     // size limits, plain kernels
  // Decoding threads for a stream held whole (a span or a mapped file): 1
  // decodes on the caller's thread; more, or 0 for one per free core, puts a
  // ParallelDecoder (<zelk/parallel.h>) behind the same interface (0 where
  // the machine has one core free decodes on the caller's thread).
  // Pictures of fewer than 64 x 32 samples, which a thread hands over in
  // about the time it takes to decode them, are decoded on the caller's
  // thread whatever the count. The pictures, output and summary are the
  // same for every count. Incremental readers decode on the caller's
  // thread whatever this says.
  int threads = 1;
};

enum class ReadStatus : uint8_t {
  kPicture,       // the picture is filled in, decoded or concealed
  kNeedMoreData,  // incremental reader only: Feed() more bytes, or Finish()
  kEnd,           // every byte is framed; Next() keeps returning kEnd
};

// Reads one stream picture after picture. Not copyable; movable (a
// moved-from reader reads nothing: Next() returns kEnd). Every call
// runs on the caller's thread (the threaded reader's workers are its own);
// readers share nothing, so several may run at once on different threads.
class ZELK_EXPORT StreamReader {
 public:
  // A whole stream in memory; the bytes must stay valid and unchanged while
  // the reader lives.
  explicit StreamReader(std::span<const uint8_t> stream, const StreamOptions& options = {});
  // An incremental reader: bytes arrive through Feed(), and Finish() says no
  // more will come. It keeps only the bytes of the picture it is framing.
  explicit StreamReader(const StreamOptions& options = {});
  // A stream file: a regular file is mapped, anything else (a pipe, a
  // device) is read as Next() needs its bytes, so pictures come out while a
  // writer is still writing. Null on failure, with *error (when given) set
  // to the errno value of the failed call.
  static std::unique_ptr<StreamReader> OpenFile(const char* path, const StreamOptions& options = {},
                                                int* error = nullptr);
  // As OpenFile, on a descriptor the caller owns: standard input, a pipe, a
  // socket. A regular file at its start is mapped; anything else is read as
  // Next() needs its bytes, and must stay open while the reader lives. Null
  // when `descriptor` is negative.
  static std::unique_ptr<StreamReader> FromDescriptor(int descriptor, const StreamOptions& options = {});

  ~StreamReader();
  StreamReader(StreamReader&&) noexcept;
  StreamReader& operator=(StreamReader&&) noexcept;
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Incremental readers only (ignored by the others, readers of a file or
  // descriptor included, and after Finish()): adds the stream's next bytes,
  // copying what it keeps.
  void Feed(std::span<const uint8_t> bytes);
  // No more bytes will come: the rest is framed as the end of the stream.
  void Finish();

  // Frames and decodes the next picture. A picture is handed out only once
  // it is settled: all its bytes are there, and no header of the stream's
  // geometry can start among them any more (the bytes of every place that
  // might start one are in, or the stream is finished); a lost picture also
  // needs the next header or the end. So an incremental reader gives exactly
  // the pictures, output and summary that the whole stream read at once
  // gives, however its bytes were cut into pieces. After kNeedMoreData it
  // tries again only once a quarter more of the bytes it holds has arrived
  // (or the stream is finished), so that a stream fed in tiny pieces is not
  // decoded over and over; a picture may thus come out a few pieces late,
  // never early or different.
  ReadStatus Next(StreamPicture& picture);

  // Random access, for readers of a whole stream (a span, a mapped file):
  // the next Next() returns picture `index` (as the pictures are counted by
  // Next()), decoded from the last intra picture at or before it, which a
  // framing pass that reconstructs nothing (IndexStream) finds. On an intact
  // stream the pictures and output from there on are those of decoding the
  // stream from its start. The summary starts again from that intra
  // picture. False, with nothing changed, for an index past the last picture
  // and for readers of bytes that arrive.
  bool SeekTo(size_t index);

  // Counts of pictures handed out (or decoded on the way to a SeekTo target),
  // concealed offsets and skipped ranges.
  const StreamSummary& summary() const;
  // Set once the first acceptable header is found.
  const std::optional<PictureHeader>& geometry() const;
  // What the last decoded picture left, untouched by any picture lost since:
  // the planes it showed, and the output image in decode.output's format
  // with the header of the picture that wrote it. Before the first decoded
  // picture they hold zero samples and bytes; before the stream's geometry
  // is known the planes are null and the output empty. Valid until the next
  // call of Next() or SeekTo().
  PictureView shown() const;
  std::span<const uint8_t> output() const;
  const PictureHeader& output_header() const;
  // For readers of a file or descriptor: the errno value of a failed read
  // (the stream then ends where the bytes read end), 0 otherwise.
  int read_error() const;

 private:
  ZELK_HIDDEN static std::unique_ptr<StreamReader> MapWhole(int descriptor, const StreamOptions& options);

  struct State;
  std::unique_ptr<State> state_;
};

// One picture of the framing pass.
struct StreamIndexEntry {
  size_t index = 0;   // as StreamPicture::index
  size_t offset = 0;  // as StreamPicture::offset
  size_t bytes = 0;   // as StreamPicture::bytes
  PictureType type = PictureType::kIntra;
  // The reader decodes it (rather than concealing it), unless its planes
  // cannot be allocated.
  bool acceptable = false;
};

// The framing pass: one entry per picture the reader finds, framed as the
// reader frames it (resynchronisation included), by walking the bit data
// with the decoder's bit reader and block syntaxes (InspectPicture's walk):
// it parses the bits but reconstructs and converts nothing. SeekTo uses it.
// `settings` as for the reader (the size limits, and plain_kernels for the
// plain bit reader).
ZELK_EXPORT std::vector<StreamIndexEntry> IndexStream(std::span<const uint8_t> stream,
                                                          const Settings& settings = {});

}  // namespace zelk

#endif  // ZELK_STREAM_H_
