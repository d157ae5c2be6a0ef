// Streams the encoder writes decode with the decoder library to exactly the
// pictures the encoder reconstructed, for every kind, with and without
// deblocking, at full and odd sizes, through intra, delta and repeat
// pictures and every macroblock mode, at fixed and at changing scales.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/encoder/frames.h"
#include "tests/support/test_support.h"
#include "zelk/decoder.h"
#include "zelk/encoder.h"
#include "zelkdec.h"

namespace zelk {
namespace {

using test::Crop;
using test::Frame;
using test::ReadClip;

// `f` with the luma of its lower half raised by `delta`, as a change of light.
Frame Brightened(const Frame& f, int delta) {
  Frame out = f;
  for (size_t i = out.y.size() / 2; i < out.y.size(); ++i) out.y[i] = static_cast<uint8_t>(std::min(255, out.y[i] + delta));
  return out;
}

// `base` with its top-left quarter taken from `patch`.
Frame Patched(const Frame& base, const Frame& patch) {
  Frame out = base;
  for (int r = 0; r < base.height / 2; ++r) std::memcpy(&out.y[size_t{1} * r * base.width], &patch.y[size_t{1} * r * base.width], base.width / 2);
  for (int r = 0; r < base.ch() / 2; ++r) {
    std::memcpy(&out.u[size_t{1} * r * base.cw()], &patch.u[size_t{1} * r * base.cw()], base.cw() / 2);
    std::memcpy(&out.v[size_t{1} * r * base.cw()], &patch.v[size_t{1} * r * base.cw()], base.cw() / 2);
  }
  return out;
}

struct Case {
  StreamKind kind;
  bool deblock;
  int width, height;
  double bits_per_picture = 0;  // rate control: the scale changes from picture to picture
  EncoderPreset preset = EncoderPreset::kDefault;
};

class RoundTrip : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ZELK_SKIP_WITHOUT_SHARED(); }
};

TEST_P(RoundTrip, DecoderShowsWhatTheEncoderReconstructed) {
  const Case c = GetParam();
  const std::vector<Frame> tree = ReadClip("tree-320x240.y4m", 10);
  const std::vector<Frame> film = ReadClip("megamind-720x480.y4m", 1);
  ASSERT_EQ(tree.size(), 10u);
  ASSERT_EQ(film.size(), 1u);
  auto crop = [&](const Frame& f) { return Crop(f, 8, 6, c.width, c.height); };
  const Frame other = Crop(film[0], 200, 100, c.width, c.height);
  // Intra, repeat (the same picture), a delta with a change of light (residual
  // macroblocks), a delta with a new quarter (intra macroblocks), a scene
  // change, and back.
  const std::vector<Frame> pictures = {crop(tree[0]), crop(tree[0]), Brightened(crop(tree[1]), 6),
                                       Patched(crop(tree[2]), other), other, crop(tree[9])};

  EncoderSettings s;
  s.kind = c.kind;
  s.width = c.width;
  s.height = c.height;
  s.deblock = c.deblock;
  // Intra pictures at the first picture and at the scene change, so that
  // every picture type and macroblock mode comes up whatever the encoder
  // would decide on its own.
  s.intra_period = 4;
  s.adaptive_intra = false;
  s.frame_rate = 1;
  s.bit_rate = c.bits_per_picture;
  s.preset = c.preset;
  ASSERT_EQ(CheckEncoderSettings(s), "");
  Encoder encoder(s);
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> shown;
  int types[3] = {}, copied = 0, intra_in_delta = 0, residual = 0;
  std::vector<size_t> encoded_sizes;
  std::set<int> intra_scales, delta_scales;
  for (const Frame& f : pictures) {
    const EncodedPicture e = encoder.Encode(f.input());
    stream.insert(stream.end(), e.bytes.begin(), e.bytes.end());
    encoded_sizes.push_back(e.bytes.size());
    (e.type == PictureType::kIntra ? intra_scales : delta_scales).insert(e.scale);
    ++types[static_cast<int>(e.type) - 0xA0];
    if (e.type == PictureType::kDelta) {
      copied += e.copied;
      intra_in_delta += e.intra;
      residual += e.residual;
    }
    const PictureView r = encoder.reconstruction();
    const size_t luma = size_t{1} * r.luma_stride * r.padded_height;
    std::vector<uint8_t> planes(r.y, r.y + luma);
    planes.insert(planes.end(), r.u, r.u + luma / 4);
    planes.insert(planes.end(), r.v, r.v + luma / 4);
    shown.push_back(std::move(planes));
  }
  // The reconstruction is built when asked for: an encoder asked only after
  // the last picture writes the same stream and shows the same picture.
  Encoder asked_late(s);
  std::vector<uint8_t> late_stream;
  for (const Frame& f : pictures) {
    const EncodedPicture e = asked_late.Encode(f.input());
    late_stream.insert(late_stream.end(), e.bytes.begin(), e.bytes.end());
  }
  EXPECT_TRUE(late_stream == stream);
  {
    const PictureView r = asked_late.reconstruction();
    const size_t luma = size_t{1} * r.luma_stride * r.padded_height;
    std::vector<uint8_t> planes(r.y, r.y + luma);
    planes.insert(planes.end(), r.u, r.u + luma / 4);
    planes.insert(planes.end(), r.v, r.v + luma / 4);
    EXPECT_TRUE(planes == shown.back()) << "the last picture, asked for late";
  }
  EXPECT_GE(types[0], 2) << "intra pictures";
  EXPECT_GE(types[1], 2) << "delta pictures";
  // A deblocked reference differs from the picture it was coded from, so
  // the still picture may be worth a few residual macroblocks instead.
  if (!c.deblock) {
    EXPECT_GE(types[2], 1) << "repeat pictures";
  }
  EXPECT_GT(copied, 0);
  EXPECT_GT(intra_in_delta, 0);
  EXPECT_GT(residual, 0);
  // Intra pictures are coded finer than the pictures that copy from them,
  // so the decoder meets a new scale at every change of picture type.
  EXPECT_LT(*intra_scales.rbegin(), *delta_scales.rbegin());

  Decoder decoder;
  DecodeOptions options;
  options.deblock = c.deblock;
  options.output = OutputFormat::kNone;
  size_t offset = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    const DecodeResult d = decoder.Decode(std::span(stream).subspan(offset), options);
    ASSERT_TRUE(d.ok()) << ReasonName(d.reason);
    offset += d.bytes;
    const PictureView v = decoder.shown();
    const size_t luma = size_t{1} * v.luma_stride * v.padded_height;
    ASSERT_EQ(shown[i].size(), luma * 3 / 2);
    EXPECT_EQ(std::memcmp(v.y, shown[i].data(), luma), 0) << "Y";
    EXPECT_EQ(std::memcmp(v.u, shown[i].data() + luma, luma / 4), 0) << "U";
    EXPECT_EQ(std::memcmp(v.v, shown[i].data() + luma * 5 / 4, luma / 4), 0) << "V";
  }
  EXPECT_EQ(offset, stream.size()) << "every picture takes exactly its bytes";

  // The legacy entry, over the caller's planes: an intra picture of kind A1
  // and a repeat picture show the reference planes, the others the current
  // ones.
  const size_t luma = shown[0].size() * 2 / 3;
  std::vector<uint8_t> cur(luma * 3 / 2), ref(luma * 3 / 2), output(size_t{3} * c.width * c.height);
  stream.push_back(0);  // the byte past the last picture that the decoder loads
  CZELKDec legacy;
  offset = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "legacy entry, picture " << i);
    const PictureType type = static_cast<PictureType>(stream[offset + 3]);
    ASSERT_EQ(legacy.ZELKDecDll(cur.data(), cur.data() + luma, cur.data() + luma * 5 / 4, ref.data(),
                                ref.data() + luma, ref.data() + luma * 5 / 4, stream.data() + offset,
                                output.data(), c.deblock, 0, 0),
              1);
    const bool from_reference = type == PictureType::kRepeat || (type == PictureType::kIntra && c.kind == StreamKind::kA1);
    EXPECT_TRUE((from_reference ? ref : cur) == shown[i]);
    offset += encoded_sizes[i];
  }
}

const Case kRoundTripCases[] = {
    {StreamKind::kA1, false, 304, 224}, {StreamKind::kA3, false, 304, 224},
    {StreamKind::kA0, false, 304, 224}, {StreamKind::kA1, true, 304, 224},
    {StreamKind::kA3, true, 304, 224},  {StreamKind::kA0, true, 304, 224},
    {StreamKind::kA1, false, 61, 45},   {StreamKind::kA3, true, 61, 45},
    {StreamKind::kA0, false, 61, 45},   {StreamKind::kA0, true, 17, 33},
    {StreamKind::kA1, false, 304, 224, 40000}, {StreamKind::kA3, false, 304, 224, 40000},
    {StreamKind::kA0, true, 304, 224, 40000},
    {StreamKind::kA1, false, 304, 224, 0, EncoderPreset::kFast}, {StreamKind::kA3, false, 61, 45, 0, EncoderPreset::kSlow},
    {StreamKind::kA0, false, 304, 224, 0, EncoderPreset::kSlow},
};

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  const char* kind = c.kind == StreamKind::kA1 ? "A1" : c.kind == StreamKind::kA3 ? "A3" : "A0";
  const char* preset = c.preset == EncoderPreset::kFast ? "Fast" : c.preset == EncoderPreset::kSlow ? "Slow" : "";
  return std::string(kind) + (c.deblock ? "Deblocked" : "") + (c.bits_per_picture > 0 ? "RateControlled" : "") + preset +
         "_" + std::to_string(c.width) + "x" + std::to_string(c.height);
}

INSTANTIATE_TEST_SUITE_P(KindsAndSizes, RoundTrip, testing::ValuesIn(kRoundTripCases), CaseName);

TEST(EncoderApi, MovedFromEncoderEncodesNothing) {
  EncoderSettings settings;
  settings.width = settings.height = 16;
  Encoder encoder(settings);
  Encoder taken(std::move(encoder));
  const std::vector<uint8_t> gray(256, 128);
  const InputPicture picture{gray.data(), gray.data(), gray.data(), 16, 8, 8};
  EXPECT_TRUE(encoder.Encode(picture).bytes.empty());  // NOLINT: use after move on purpose
  EXPECT_EQ(encoder.reconstruction().y, nullptr);
  EXPECT_FALSE(taken.Encode(picture).bytes.empty());
}

}  // namespace
}  // namespace zelk
