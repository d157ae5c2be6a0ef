/*
 * Builds the streams by encoding frames and, for the damaged variant, splicing in a hand-made
 * picture. All clips pass through one helper, which appends each encoded picture to a single byte
 * vector and notes its start and type at the same index. The splice depends on those records: the
 * offsets say where to insert, and the geometry gives the planted headers their kind and size.
 */
#include "tests/parallel/streams.h"

#include <gtest/gtest.h>

#include "tests/encoder/frames.h"
#include "tests/support/test_support.h"
#include "zelk/encoder.h"

namespace zelk::test {

namespace {

EncodedClip EncodeFrames(StreamKind kind, const std::vector<Frame>& frames) {
  EncoderSettings s;
  s.kind = kind;
  // The first frame sets the size for the whole clip; at() throws if there are no frames.
  s.width = frames.at(0).width;
  s.height = frames.at(0).height;
  s.intra_period = 25;
  Encoder encoder(s);
  EncodedClip clip;
  for (const Frame& f : frames) {
    const EncodedPicture p = encoder.Encode(f.input());
    // Taken before the bytes are appended, so it is the picture's start.
    clip.offsets.push_back(clip.bytes.size());
    clip.types.push_back(p.type);
    clip.bytes.insert(clip.bytes.end(), p.bytes.begin(), p.bytes.end());
  }
  clip.geometry = ReadPictureHeader(clip.bytes).header;
  return clip;
}

}  // namespace

EncodedClip EncodeClip(StreamKind kind, int count) {
  return EncodeFrames(kind, ReadClip("tree-320x240.y4m", count));
}

EncodedClip EncodeMovingClip(StreamKind kind) { return EncodeFrames(kind, ReadClip("megamind-720x480.y4m", 30)); }

EncodedClip EncodeMovingCrop(StreamKind kind, int w, int h) {
  std::vector<Frame> frames = ReadClip("megamind-720x480.y4m", 30);
  // Clearing the lowest bit keeps the corner even, so it falls on a whole chroma sample. A 176 x
  // 144 crop of 720 x 480 starts at (272, 168); a width of 178 would give 271, rounded down to
  // 270.
  for (Frame& f : frames) f = Crop(f, (f.width - w) / 2 & ~1, (f.height - h) / 2 & ~1, w, h);
  return EncodeFrames(kind, frames);
}

// Map bits are free: a coded macroblock whose two mode bits are 0 reads no
// block and is copied like an uncoded one.
std::vector<uint8_t> CopyPictureHidingIntraHeader(const PictureHeader& g) {
  const uint8_t kind = static_cast<uint8_t>(g.kind);
  const std::vector<uint8_t> hidden =
      PictureHeaderBytes(kind, static_cast<uint8_t>(PictureType::kIntra), g.height, g.width, g.scale, 0);
  // The map needs eight leading entries plus eight per header byte: 88 macroblocks for a 10-byte
  // header.
  EXPECT_GE(g.macroblock_count(), 8 * (hidden.size() + 1));
  std::vector<int> map(g.macroblock_count(), 0);
  // The first eight entries stay 0, so the header starts on a byte boundary. Bits go highest
  // first: 0xA3 sets entries 8, 10, 14 and 15.
  for (size_t i = 0; i < 8 * hidden.size(); ++i) map[8 + i] = (hidden[i / 8] >> (7 - i % 8)) & 1;
  BitWriter bits;
  int coded = 0;
  for (int b : map) {
    bits.Bit(b);
    coded += b;
  }
  // Each 1 in the map makes the decoder read two mode bits, so 0xA3 alone, with four ones, needs
  // eight zeros here.
  for (int i = 0; i < 2 * coded; ++i) bits.Bit(0);
  std::vector<uint8_t> picture =
      PictureHeaderBytes(kind, static_cast<uint8_t>(PictureType::kDelta), g.height, g.width, g.scale, 0);
  const std::vector<uint8_t> data = bits.Bytes();
  picture.insert(picture.end(), data.begin(), data.end());
  return picture;
}

std::vector<uint8_t> WithFalseRunStart(const EncodedClip& clip, size_t before) {
  std::vector<uint8_t> bytes = clip.bytes;
  const std::vector<uint8_t> planted = CopyPictureHidingIntraHeader(clip.geometry);
  // Pictures from `before` on now start planted.size() bytes later than clip.offsets says; at()
  // throws if `before` is not a picture of the clip.
  bytes.insert(bytes.begin() + std::ptrdiff_t(clip.offsets.at(before)), planted.begin(), planted.end());
  return bytes;
}

}  // namespace zelk::test
