// Streams for the parallel decoding tests: encoded clips with an intra
// picture every 25 pictures, and the same with a false intra picture header
// planted.
#ifndef ZELK_TESTS_PARALLEL_STREAMS_H_
#define ZELK_TESTS_PARALLEL_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelk/decoder.h"

namespace zelk::test {

struct EncodedClip {
  std::vector<uint8_t> bytes;
  std::vector<size_t> offsets;  // of every picture
  std::vector<PictureType> types;
  PictureHeader geometry;
};

// The first `count` pictures of the 320x240 clip, intra period 25: intra and
// repeat pictures.
EncodedClip EncodeClip(StreamKind kind, int count);

// The 30 pictures of the 720x480 clip, intra period 25: moving pictures,
// so delta pictures between the intra ones.
EncodedClip EncodeMovingClip(StreamKind kind);

// The 30 pictures of the 720x480 clip cut to the w x h area at its centre.
EncodedClip EncodeMovingCrop(StreamKind kind, int w, int h);

// A delta picture of `geometry` (kind A1 or A3) that copies every macroblock
// and whose macroblock map holds, from its second byte on, the bytes of an
// intra picture header of the same kind and size: a run start that lies
// inside a picture.
std::vector<uint8_t> CopyPictureHidingIntraHeader(const PictureHeader& geometry);

// `clip` with that picture inserted before picture `before`.
std::vector<uint8_t> WithFalseRunStart(const EncodedClip& clip, size_t before);

}  // namespace zelk::test

#endif  // ZELK_TESTS_PARALLEL_STREAMS_H_
