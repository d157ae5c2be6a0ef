// Decoding a whole stream file on several threads.
//
// The reference planes change only at intra pictures, and a delta or repeat
// picture reads nothing but those planes and its own bits, so every picture
// decodes on its own once its start and the planes of the intra picture
// before it are known. A picture's start is only known for sure once the
// pictures before it have been decoded (its length comes from the bits they
// consume), so the decoder takes every byte position holding a picture
// header of the stream's kind and size as a candidate: worker threads decode
// the candidates a window ahead of the caller, intra candidates first, each
// other one from the planes of the nearest intra candidate before it, and
// the caller walks the stream picture after picture and takes a worker's
// picture only when it starts where the pictures before it end and was
// decoded from the planes of the last intra picture before it. A
// header-like byte pattern inside a picture's data is passed over; a
// picture decoded from the wrong planes, or any the workers could not
// settle, the caller decodes itself.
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
  // The last intra picture at or before this one (or the stream's first
  // picture when there is none): decoding the stream in order from there,
  // with zeroed planes, gives this picture's decoder state again. A caller
  // that goes on without the parallel decoder after this picture starts
  // there.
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
  // Pictures among those handed out that the caller decoded itself because
  // no worker's picture could be taken there: 0 on an intact stream, unless
  // a picture's data holds the pattern of a header.
  size_t redecoded = 0;
  // Jobs the worker threads took: one picture each where pictures are
  // large, a run of neighbouring ones where they are small, so that each
  // job is worth its hand-over. Counted up to the caller's last call.
  size_t jobs = 0;
};

// Decodes a stream file held in memory on worker threads and hands its
// pictures out in order. The stream's first picture fixes its kind and size;
// decoding ends at the stream's end, or before the first picture that is not
// decoded or names another kind or size (a stream of pictures with no width
// or height yields none).
//
// A worker takes one picture at a time, or where pictures are smaller than
// 512 x 512 samples a run of neighbouring pictures of about that many in
// all. At most four jobs' worth of candidates per thread (two of runs),
// from the caller's position on, are decoded ahead, and of one picture per
// job up to one intra picture per thread further ahead (up to twelve
// pictures per thread further), so that the pictures after it need not
// wait for it. Memory stays bounded however long the stream is: a frame
// (planes and output image) for each of them and the ones handed out, and
// the reference planes of the intra pictures they predict from. Where those
// would not fit in Settings::memory_budget, fewer candidates are decoded
// ahead on fewer threads, down to one on one thread. A delta or repeat
// picture that a worker holds far longer than such pictures take (a worker
// preempted on a busy machine) the caller decodes itself. The stream's
// bytes must stay valid and unchanged while the object lives.
class ZELK_EXPORT ParallelDecoder {
 public:
  // threads: worker threads; 0 uses one per free core (the cores this
  // process may run on that the machine's other work leaves free, at least
  // 1 and at most 12), and more than 256 count as 256.
  // Pictures too small to keep them busy get fewer: one per 32 x 32
  // samples.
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
  friend struct ParallelDecoderTesting;
  struct State;
  std::unique_ptr<State> state_;
};

// Decodes `stream` on `threads` worker threads (0: one per free core) and calls
// `each` for every picture in stream order, on the calling thread; the
// picture's planes and output are valid during the call. Decoding stops when
// `each` returns false.
ZELK_EXPORT ParallelEnd DecodeStreamInParallel(
    std::span<const uint8_t> stream, const DecodeOptions& options, int threads,
    const std::function<bool(const ParallelPicture&)>& each, const Settings& settings = {});

}  // namespace zelk

#endif  // ZELK_PARALLEL_H_
