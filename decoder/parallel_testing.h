// What tests of the parallel decoder may change in it and read from it
// beyond its interface.
#ifndef ZELK_DECODER_PARALLEL_TESTING_H_
#define ZELK_DECODER_PARALLEL_TESTING_H_

#include <chrono>
#include <cstddef>

#include "zelk/parallel.h"

namespace zelk {

struct ZELK_HIDDEN ParallelDecoderTesting {
  // How long the caller waits for a delta or repeat picture a worker holds
  // before it decodes the picture itself, in the time such a picture
  // usually takes; 0 takes over every one it finds still decoding. Set
  // before the first Next().
  static void SetPatience(ParallelDecoder& decoder, int pictures);
  // Makes every worker wait `stall` before decoding each delta or repeat
  // picture it takes, as a preempted worker would: the caller then finds
  // such pictures still being decoded whatever the machine's speed.
  static void StallWorkers(ParallelDecoder& decoder, std::chrono::microseconds stall);
  // Pictures handed out that the caller decoded itself while a worker
  // still held them.
  static size_t TakenOver(const ParallelDecoder& decoder);
};

}  // namespace zelk

#endif  // ZELK_DECODER_PARALLEL_TESTING_H_
