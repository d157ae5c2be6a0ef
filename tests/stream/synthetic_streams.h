// Small streams made by the project's encoder from generated pictures, so
// that the stream reader's tests need no clips: moving texture with a few
// still pictures (repeat pictures), intra pictures at a fixed spacing.
#ifndef ZELK_TESTS_STREAM_SYNTHETIC_STREAMS_H_
#define ZELK_TESTS_STREAM_SYNTHETIC_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "zelk/decoder.h"

namespace zelk::test {

struct SyntheticStream {
  std::vector<uint8_t> bytes;
  std::vector<size_t> offsets;  // of every picture
  std::vector<PictureType> types;
};

SyntheticStream EncodeSynthetic(StreamKind kind, int width, int height, int pictures, int intra_period);

// One or two random damages: flipped bits, a deleted range, inserted random
// bytes, a range copied elsewhere, or the last byte or two before a
// picture's header cut off (so that the picture before may decode on into
// that header).
std::vector<uint8_t> Damaged(const SyntheticStream& stream, std::mt19937& random);

}  // namespace zelk::test

#endif  // ZELK_TESTS_STREAM_SYNTHETIC_STREAMS_H_
