// Picture-level decisions: the intra period, and a target bit rate held over
// 100 pictures.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/encoder/frames.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

using test::Frame;

EncoderSettings SettingsFor(StreamKind kind, const Frame& f) {
  EncoderSettings s;
  s.kind = kind;
  s.width = f.width;
  s.height = f.height;
  s.frame_rate = 15;
  return s;
}

// 100 pictures: the tree clip forwards and back again, cropped.
std::vector<Frame> HundredPictures() {
  const std::vector<Frame> clip = test::ReadClip("tree-320x240.y4m", 60);
  std::vector<Frame> out;
  for (int i = 0; i < 100; ++i) {
    const int k = i < 60 ? i : 119 - i;
    if (k < static_cast<int>(clip.size())) out.push_back(test::Crop(clip[k], 64, 48, 160, 112));
  }
  return out;
}

int64_t StreamBits(const EncoderSettings& s, const std::vector<Frame>& pictures) {
  Encoder encoder(s);
  int64_t bits = 0;
  for (const Frame& f : pictures) bits += 8 * static_cast<int64_t>(encoder.Encode(f.input()).bytes.size());
  return bits;
}

TEST(PictureDecisions, IntraPictureAtLeastEveryPeriod) {
  ZELK_SKIP_WITHOUT_SHARED();
  const std::vector<Frame> clip = test::ReadClip("tree-320x240.y4m", 12);
  for (const StreamKind kind : {StreamKind::kA1, StreamKind::kA3, StreamKind::kA0}) {
    EncoderSettings s = SettingsFor(kind, clip[0]);
    s.intra_period = 4;
    Encoder encoder(s);
    for (size_t i = 0; i < clip.size(); ++i) {
      const EncodedPicture e = encoder.Encode(clip[i].input());
      if (i % 4 == 0) {
        EXPECT_EQ(e.type, PictureType::kIntra) << "picture " << i;
      }
    }
  }
}

// The tree clip changes scene every few pictures, where the encoder starts
// intra pictures of its own unless the period is fixed.
TEST(PictureDecisions, FixedPeriodPutsIntraPicturesOnlyAtThePeriod) {
  ZELK_SKIP_WITHOUT_SHARED();
  const std::vector<Frame> clip = test::ReadClip("tree-320x240.y4m", 24);
  for (const bool adaptive : {true, false}) {
    EncoderSettings s = SettingsFor(StreamKind::kA3, clip[0]);
    s.intra_period = 12;
    s.adaptive_intra = adaptive;
    Encoder encoder(s);
    std::vector<size_t> intra;
    for (size_t i = 0; i < clip.size(); ++i) {
      if (encoder.Encode(clip[i].input()).type == PictureType::kIntra) intra.push_back(i);
    }
    if (adaptive) {
      EXPECT_GT(intra.size(), 2u);
    } else {
      EXPECT_EQ(intra, (std::vector<size_t>{0, 12}));
    }
  }
}

// The target lies between what the clip costs at two fixed scales, so the
// scale range can reach it.
TEST(PictureDecisions, BitRateWithinTenPercentOverHundredPictures) {
  ZELK_SKIP_WITHOUT_SHARED();
  const std::vector<Frame> pictures = HundredPictures();
  ASSERT_EQ(pictures.size(), 100u);
  for (const StreamKind kind : {StreamKind::kA1, StreamKind::kA3, StreamKind::kA0}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EncoderSettings s = SettingsFor(kind, pictures[0]);
    s.scale = kind == StreamKind::kA1 ? 40 : 6;
    const int64_t fine = StreamBits(s, pictures);
    s.scale = kind == StreamKind::kA1 ? 100 : 16;
    const int64_t coarse = StreamBits(s, pictures);
    ASSERT_GT(fine, coarse);
    for (const double share : {0.3, 0.7}) {
      const double target_bits = static_cast<double>(coarse) + share * static_cast<double>(fine - coarse);
      s.scale = 0;
      s.bit_rate = target_bits / 100 * s.frame_rate;
      const double bits = static_cast<double>(StreamBits(s, pictures));
      EXPECT_NEAR(bits / target_bits, 1.0, 0.1) << "target " << s.bit_rate << " bit/s";
    }
  }
}

TEST(PictureDecisions, RefusesSettingsOutsideTheFormat) {
  EncoderSettings s;
  s.width = 16;
  s.height = 16;
  EXPECT_EQ(CheckEncoderSettings(s), "");
  const auto with = [&](auto change) {
    EncoderSettings t = s;
    change(t);
    return CheckEncoderSettings(t);
  };
  EXPECT_NE(with([](EncoderSettings& t) { t.width = 0; }), "");
  EXPECT_NE(with([](EncoderSettings& t) { t.height = 65536; }), "");
  EXPECT_NE(with([](EncoderSettings& t) { t.scale = 21; }), "");
  EXPECT_NE(with([](EncoderSettings& t) { t.scale = 1; }), "");
  EXPECT_NE(with([](EncoderSettings& t) { t.kind = StreamKind::kA1; t.scale = 19; }), "");
  EXPECT_EQ(with([](EncoderSettings& t) { t.kind = StreamKind::kA1; t.scale = 120; }), "");
  EXPECT_NE(with([](EncoderSettings& t) { t.intra_period = 0; }), "");
  EXPECT_NE(with([](EncoderSettings& t) { t.output_layout = 2; }), "");
  EXPECT_NE(with([](EncoderSettings& t) { t.bit_rate = -1; }), "");
}

}  // namespace
}  // namespace zelk
