// Decoding a whole stream file on several threads.
//
// Every picture up to the next intra picture depends only on that intra
// picture, so the stream splits into runs that start at intra pictures and
// decode independently. A run's start is only known for sure once the
// pictures before it have been decoded (a picture's length comes from the
// bits it consumes), so the decoder looks for byte positions holding an intra
// picture header of the stream's kind and size, lets a worker thread decode
// from each, and hands out a worker's pictures only once the pictures before
// it end exactly where that worker started. A header-like byte pattern inside
// a picture's data starts a run that is thrown away; the run holding that
// picture just decodes on past it.
//
// The pictures come out in stream order and are the ones one Decoder gives
// when it decodes the stream picture after picture, to the last byte: the
// same results, shown planes and output images.
#ifndef ZELK_PARALLEL_H_
#define ZELK_PARALLEL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "zelk/decoder.h"

namespace zelk {

struct ParallelPicture {
  size_t index = 0;     // place among the stream's pictures, from 0
  size_t offset = 0;    // byte offset of its header in the stream
  DecodeResult result;  // always decoded; result.bytes is the picture's length
  PictureView shown;    // the planes the picture displays
  // The output image in DecodeOptions::output's format; empty for kNone.
  std::span<const uint8_t> output;
  // The first picture of the run holding this one (an intra picture, or the
  // stream's first picture): decoding the stream in order from there, with
  // zeroed planes, gives this picture's decoder state again. A caller that
  // goes on without the parallel decoder after this picture starts there.
  size_t restart_index = 0;
  size_t restart_offset = 0;
};

enum class ParallelStop : uint8_t {
  kEndOfStream,  // every byte of the stream belongs to a handed-out picture
  kNotDecoded,   // the picture at `offset` was refused or damaged (`result` says why)
  kOtherSize,    // the picture at `offset` names another kind or size, or none at all
  kCaller,       // the caller stopped (DecodeStreamInParallel's callback returned false)
};

struct ParallelEnd {
  ParallelStop stop = ParallelStop::kEndOfStream;
  size_t pictures = 0;  // pictures handed out
  size_t offset = 0;    // where the next picture would start
  DecodeResult result;  // the decoder's result there, for kNotDecoded and kOtherSize
};

// Decodes a stream file held in memory on worker threads and hands its
// pictures out in order. The stream's first picture fixes its kind and size;
// decoding ends at the stream's end, or before the first picture that is not
// decoded or names another kind or size (a stream of pictures with no width
// or height yields none).
//
// At most a few runs per thread are decoded ahead of the caller, so memory
// stays bounded however long the stream is: about 32 pictures per thread
// held as planes, and output images for about one picture per thread, made
// shortly before the caller takes them. The stream's bytes must stay valid and
// unchanged while the object lives.
class ZELKDEC_EXPORT ParallelDecoder {
 public:
  // threads: worker threads; 0 uses one per core, and more than 256 count
  // as 256.
  ParallelDecoder(std::span<const uint8_t> stream, const DecodeOptions& options, int threads = 0,
                  const Settings& settings = {});
  // Stops and joins the workers; the pictures handed out become invalid.
  ~ParallelDecoder();
  ParallelDecoder(const ParallelDecoder&) = delete;
  ParallelDecoder& operator=(const ParallelDecoder&) = delete;

  // The next picture in stream order; its planes and output stay valid until
  // the next call. Returns false once decoding has ended (see end()).
  bool Next(ParallelPicture& picture);
  // How decoding ended; complete once Next() has returned false.
  const ParallelEnd& end() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decodes `stream` on `threads` worker threads (0: one per core) and calls
// `each` for every picture in stream order, on the calling thread; the
// picture's planes and output are valid during the call. Decoding stops when
// `each` returns false.
ZELKDEC_EXPORT ParallelEnd DecodeStreamInParallel(
    std::span<const uint8_t> stream, const DecodeOptions& options, int threads,
    const std::function<bool(const ParallelPicture&)>& each, const Settings& settings = {});

}  // namespace zelk

#endif  // ZELK_PARALLEL_H_
