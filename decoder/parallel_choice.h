// Which candidate a worker of the parallel decoder takes next, as a function
// of what the candidates' states are, apart from the decoder's locks and
// buffers.
#ifndef ZELK_DECODER_PARALLEL_CHOICE_H_
#define ZELK_DECODER_PARALLEL_CHOICE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zelk/decoder.h"

namespace zelk {

// Names a reference plane set; 0 names none.
using PlanesId = uint32_t;

enum class Progress : uint8_t { kWaiting, kDecoding, kDone };

// What the choice reads of one candidate.
struct CandidateState {
  size_t offset = 0;
  PictureType type = PictureType::kIntra;
  Progress progress = Progress::kWaiting;
  // An intra candidate that is done: the reference planes it filled, 0 when
  // its decode failed.
  PlanesId planes = 0;
};

struct JobChoice {
  size_t index = 0;  // into the window
  // What a delta or repeat candidate predicts from: the planes of the
  // nearest intra candidate before it that decoded, or 0 for the planes the
  // picture at the caller's position predicts from. 0 for intra candidates,
  // which fill fresh planes.
  PlanesId reference = 0;
};

// `window`: the candidates from the caller's position on, in stream order;
// `position`: the caller's position; `last`: the planes the worker's last
// picture predicted from (0 for none); `caller`: the planes the picture at
// the caller's position predicts from (0 before the first intra picture).
//
// The choice is a waiting candidate whose reference planes are known, in
// this order: the one at the caller's position, which the caller waits for;
// the first intra candidate, since every picture after it up to the next
// one waits for its planes; the first that predicts from `last`, which are
// still in the worker's caches; the first in stream order. A delta or
// repeat candidate behind an intra candidate that is still decoding waits.
std::optional<JobChoice> ChooseJob(std::span<const CandidateState> window, size_t position, PlanesId last,
                                   PlanesId caller);

}  // namespace zelk

#endif  // ZELK_DECODER_PARALLEL_CHOICE_H_
