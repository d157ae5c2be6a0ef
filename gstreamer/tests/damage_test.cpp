// The elements on damaged, truncated and random input in the check harness:
// every push and the end of stream return, every picture that comes out has
// the size its caps give, and the sanitised build sees no bad access.
#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <random>

#include "test_clip.h"

namespace zelk::gst_test {
namespace {

Clip SmallClip(StreamKind kind) {
  EncoderSettings settings;
  settings.kind = kind;
  settings.width = 35;
  settings.height = 17;
  settings.intra_period = 3;
  settings.adaptive_intra = false;
  return MakeClip(settings, 8);
}

// The clip with random damage: bit flips, deleted, inserted and duplicated
// ranges, or a cut end.
std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, std::mt19937& random) {
  const int edits = 1 + int(random() % 4);
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const size_t at = random() % bytes.size();
    const size_t n = std::min<size_t>(1 + random() % 24, bytes.size() - at);
    switch (random() % 5) {
      case 0: bytes[at] ^= uint8_t(1u << (random() % 8)); break;
      case 1: bytes.erase(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + n)); break;
      case 2:
        for (size_t i = 0; i < n; ++i) bytes.insert(bytes.begin() + ptrdiff_t(at), uint8_t(random()));
        break;
      case 3: {
        const std::vector<uint8_t> range(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + n));
        bytes.insert(bytes.begin() + ptrdiff_t(random() % bytes.size()), range.begin(), range.end());
        break;
      }
      default: bytes.resize(at); break;
    }
  }
  return bytes;
}

// Pushes `bytes` in random pieces through `h`, then the end of stream, and
// checks each picture that comes out against the caps it was pulled with.
void PushAndDrain(GstHarness* h, const std::vector<uint8_t>& bytes, std::mt19937& random) {
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min<size_t>(1 + random() % 300, bytes.size() - at);
    const GstFlowReturn ret = gst_harness_push(h, gst_buffer_new_memdup(bytes.data() + at, n));
    ASSERT_TRUE(ret == GST_FLOW_OK || ret == GST_FLOW_ERROR || ret == GST_FLOW_NOT_NEGOTIATED) << ret;
    at += n;
  }
  gst_harness_push_event(h, gst_event_new_eos());
  while (GstBuffer* b = gst_harness_try_pull(h)) {
    GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
    ASSERT_NE(caps, nullptr);
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, caps));
    EXPECT_EQ(gst_buffer_get_size(b), GST_VIDEO_INFO_SIZE(&info));
    gst_caps_unref(caps);
    gst_buffer_unref(b);
  }
}

class GstDamage : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { InitGstreamer(); }
};

// The parser and the decoder together, for every kind, on 60 damaged
// variants each, with one and two decoding threads.
TEST_P(GstDamage, ParserAndDecoderOnDamagedStreams) {
  std::mt19937 random(7);
  for (StreamKind kind : {StreamKind::kA1, StreamKind::kA3, StreamKind::kA0}) {
    const Clip clip = SmallClip(kind);
    for (int v = 0; v < 60; ++v) {
      SCOPED_TRACE("kind " + std::to_string(int(kind)) + ", variant " + std::to_string(v));
      GstHarness* h = gst_harness_new_parse(("zelkparse ! zelkdec threads=" + std::to_string(1 + v % 2)).c_str());
      gst_harness_set_src_caps_str(h, "video/x-zelk");
      gst_harness_set_sink_caps_str(h, (std::string("video/x-raw, format=") + GetParam()).c_str());
      PushAndDrain(h, Damaged(clip.stream, random), random);
      gst_harness_teardown(h);
    }
  }
}

// Random bytes and cut pictures straight into the decoder, each buffer
// taken as one picture of the caps' size.
TEST_P(GstDamage, DecoderOnRandomPictures) {
  std::mt19937 random(11);
  const Clip clip = SmallClip(StreamKind::kA3);
  GstHarness* h = gst_harness_new("zelkdec");
  gst_harness_set_src_caps_str(h, "video/x-zelk, parsed=(boolean)true, kind=(string)a3, width=(int)35, "
                                  "height=(int)17, framerate=(fraction)25/1");
  gst_harness_set_sink_caps_str(h, (std::string("video/x-raw, format=") + GetParam()).c_str());
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> bytes;
    const size_t p = random() % clip.offsets.size();
    if (i % 2 == 0) {
      bytes.assign(clip.stream.begin() + ptrdiff_t(clip.offsets[p]),
                   clip.stream.begin() + ptrdiff_t(clip.offsets[p] + random() % (clip.sizes[p] + 1)));
    } else {
      bytes.resize(random() % 200);
      for (uint8_t& b : bytes) b = uint8_t(random());
      if (bytes.size() > 3 && i % 3 == 0) bytes[0] = bytes[1] = bytes[2] = 0xA3;
    }
    GstBuffer* b = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GST_BUFFER_PTS(b) = GstClockTime(i) * GST_SECOND / 25;
    const GstFlowReturn ret = gst_harness_push(h, b);
    ASSERT_TRUE(ret == GST_FLOW_OK || ret == GST_FLOW_ERROR) << i << ": " << ret;
    while (GstBuffer* out = gst_harness_try_pull(h)) gst_buffer_unref(out);
  }
  gst_harness_teardown(h);
}

INSTANTIATE_TEST_SUITE_P(Formats, GstDamage, ::testing::Values("I420", "BGRA", "YUY2"));

}  // namespace
}  // namespace zelk::gst_test
