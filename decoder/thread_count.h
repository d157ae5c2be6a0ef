// How many threads decoding a stream is worth: what its pictures' size pays
// for, and what the machine has free.
#ifndef ZELK_DECODER_THREAD_COUNT_H_
#define ZELK_DECODER_THREAD_COUNT_H_

#include <cstddef>
#include <cstdint>

#include "zelk/decoder.h"

namespace zelk {

inline int64_t PictureSamples(const PictureHeader& h) { return int64_t{h.width} * h.height; }

// Worker threads that pictures of this size keep busy: one per 32 x 32
// samples. The caller takes every picture from a worker and reads it once
// more, which for small pictures costs about as much as decoding it, so
// more workers only move the pictures between cores; and one worker alone
// is never faster than the caller decoding by itself.
size_t WorkersWorthIt(const PictureHeader& geometry);

}  // namespace zelk

#endif  // ZELK_DECODER_THREAD_COUNT_H_
