// Picture-level decisions: the intra period, intra pictures coded finer than
// the pictures that copy from them, the end of a stream of known length,
// and a target bit rate held over 100 pictures, in one pass or two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>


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

// Without the picture count, the surveillance clip starts new intra
// pictures where its delta pictures grow dear. Told that the stream ends
// there, the encoder does not: a run of one picture cannot pay for its
// intra picture.
TEST(PictureDecisions, NoNewRunAtTheLastPictureOfAKnownLength) {
  ZELK_SKIP_WITHOUT_SHARED();
  std::vector<Frame> clip = test::ReadClip("walkway-720x480.y4m", 40);
  ASSERT_EQ(clip.size(), 40u);
  for (Frame& f : clip) f = test::Crop(f, 240, 160, 176, 144);
  const auto types = [&](size_t count, int64_t known) {
    EncoderSettings s = SettingsFor(StreamKind::kA3, clip[0]);
    s.pictures = known;
    Encoder encoder(s);
    std::vector<PictureType> out;
    for (size_t i = 0; i < count; ++i) out.push_back(encoder.Encode(clip[i].input()).type);
    return out;
  };
  const std::vector<PictureType> unknown = types(clip.size(), 0);
  int new_runs = 0;
  for (size_t i = 1; i < unknown.size(); ++i) {
    if (unknown[i] != PictureType::kIntra) continue;
    ++new_runs;
    EXPECT_NE(types(i + 1, static_cast<int64_t>(i + 1)).back(), PictureType::kIntra) << "picture " << i;
  }
  EXPECT_GT(new_runs, 0) << "the clip no longer starts runs of its own";
}

// What the pictures cost at a fine and at a coarse fixed scale of the kind,
// the range the bit-rate targets below are taken from.
std::pair<int64_t, int64_t> BitsFineAndCoarse(EncoderSettings s, const std::vector<Frame>& pictures) {
  s.scale = s.kind == StreamKind::kA1 ? 40 : 6;
  const int64_t fine = StreamBits(s, pictures);
  s.scale = s.kind == StreamKind::kA1 ? 100 : 16;
  return {fine, StreamBits(s, pictures)};
}

// The target lies between what the clip costs at two fixed scales, so the
// scale range can reach it. The clip is nearly all intra and repeat
// pictures, with a scene change every six pictures or so, the hardest case
// for planning an intra picture's share. Told the picture count, rate
// control meets the target by the last picture; without it, the intra
// picture of the run the end cuts short is still unpaid.
TEST(PictureDecisions, BitRateHeldOverHundredPictures) {
  ZELK_SKIP_WITHOUT_SHARED();
  const std::vector<Frame> pictures = HundredPictures();
  ASSERT_EQ(pictures.size(), 100u);
  struct Case {
    int64_t count;  // EncoderSettings::pictures
    double tolerance;
  };
  const Case cases[] = {{100, 0.03}, {0, 0.08}};
  for (const StreamKind kind : {StreamKind::kA1, StreamKind::kA3, StreamKind::kA0}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EncoderSettings s = SettingsFor(kind, pictures[0]);
    const auto [fine, coarse] = BitsFineAndCoarse(s, pictures);
    ASSERT_GT(fine, coarse);
    for (const double share : {0.3, 0.7}) {
      const double target_bits = static_cast<double>(coarse) + share * static_cast<double>(fine - coarse);
      s.scale = 0;
      s.bit_rate = target_bits / 100 * s.frame_rate;
      for (const Case& c : cases) {
        s.pictures = c.count;
        const double bits = static_cast<double>(StreamBits(s, pictures));
        EXPECT_NEAR(bits / target_bits, 1.0, c.tolerance)
            << "target " << s.bit_rate << " bit/s, picture count " << c.count;
      }
    }
  }
}

// Planned in passes ahead, the same targets are met holding one scale: the delta
// pictures' scales stay within a step or two of the plan's (quantisers;
// a fifth of it for quality scales), where one pass roams wider.
TEST(PictureDecisions, TwoPassesHoldThePlannedScale) {
  ZELK_SKIP_WITHOUT_SHARED();
  const std::vector<Frame> pictures = HundredPictures();
  ASSERT_EQ(pictures.size(), 100u);
  for (const StreamKind kind : {StreamKind::kA1, StreamKind::kA3, StreamKind::kA0}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EncoderSettings s = SettingsFor(kind, pictures[0]);
    const auto [fine, coarse] = BitsFineAndCoarse(s, pictures);
    s.scale = 0;
    s.pictures = 100;
    for (const double share : {0.3, 0.7}) {
      const double target_bits = static_cast<double>(coarse) + share * static_cast<double>(fine - coarse);
      s.bit_rate = target_bits / 100 * s.frame_rate;
      RatePlanner planner(s);
      do {
        for (const Frame& f : pictures) planner.Add(f.input());
      } while (planner.NextPass());
      const RatePlan plan = planner.Plan();
      ASSERT_EQ(plan.bits.size(), 100u);
      Encoder encoder(s, plan);
      int64_t bits = 0;
      double spread = 0;
      for (const Frame& f : pictures) {
        const EncodedPicture e = encoder.Encode(f.input());
        bits += 8 * static_cast<int64_t>(e.bytes.size());
        if (e.type == PictureType::kDelta) spread = std::max(spread, std::fabs(e.scale - plan.scale));
      }
      EXPECT_NEAR(static_cast<double>(bits) / target_bits, 1.0, 0.03) << "target " << s.bit_rate << " bit/s";
      EXPECT_LE(spread, kind == StreamKind::kA1 ? 0.2 * plan.scale : 2.0) << "planned scale " << plan.scale;
    }
  }
}

// An intra picture serves the pictures after it: the longer its run, the
// finer it is coded, down to 0.4 times the scale; with every picture intra
// it keeps the scale. A stream of known length ends the run early.
TEST(PictureDecisions, IntraPicturesCodedFinerForLongerRuns) {
  ZELK_SKIP_WITHOUT_SHARED();
  const std::vector<Frame> clip = test::ReadClip("tree-320x240.y4m", 2);
  struct Case {
    StreamKind kind;
    int scale, period;
    int64_t count;  // EncoderSettings::pictures
    int intra_scale;
  };
  const Case cases[] = {
      {StreamKind::kA3, 10, 1, 0, 10},   {StreamKind::kA3, 10, 2, 0, 8},   {StreamKind::kA3, 10, 60, 0, 4},
      {StreamKind::kA0, 2, 60, 0, 2},    {StreamKind::kA1, 100, 60, 0, 40}, {StreamKind::kA1, 40, 60, 0, 20},
      {StreamKind::kA3, 10, 60, 1, 10},  {StreamKind::kA3, 10, 60, 2, 8},  {StreamKind::kA3, 10, 60, 100, 4},
  };
  for (const Case& c : cases) {
    EncoderSettings s = SettingsFor(c.kind, clip[0]);
    s.scale = c.scale;
    s.intra_period = c.period;
    s.pictures = c.count;
    s.adaptive_intra = false;
    Encoder encoder(s);
    const EncodedPicture e = encoder.Encode(clip[0].input());
    EXPECT_EQ(e.type, PictureType::kIntra);
    EXPECT_EQ(e.scale, c.intra_scale) << "scale " << c.scale << ", period " << c.period << ", count " << c.count;
    EXPECT_EQ(e.bytes[8], c.intra_scale) << "the header carries the scale";
  }
}

// Rate control plans the first picture from the target, not from the
// default scale: a low target codes it coarser than the default does, a
// high one finer than the low one.
TEST(PictureDecisions, BitRateSetsTheFirstPicturesScale) {
  ZELK_SKIP_WITHOUT_SHARED();
  const std::vector<Frame> clip = test::ReadClip("tree-320x240.y4m", 1);
  for (const StreamKind kind : {StreamKind::kA1, StreamKind::kA3, StreamKind::kA0}) {
    EncoderSettings s = SettingsFor(kind, clip[0]);
    const auto first_scale = [&](double bits_per_picture) {
      s.bit_rate = bits_per_picture * s.frame_rate;
      Encoder encoder(s);
      return encoder.Encode(clip[0].input()).scale;
    };
    const int fixed = Encoder(SettingsFor(kind, clip[0])).Encode(clip[0].input()).scale;
    const int coarse = first_scale(4000);
    EXPECT_GT(coarse, fixed);
    EXPECT_LT(first_scale(200000), coarse);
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
  EXPECT_NE(with([](EncoderSettings& t) { t.pictures = -1; }), "");
}

}  // namespace
}  // namespace zelk
