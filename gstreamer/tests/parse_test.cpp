// zelkparse in the check harness: framing in any chunking, resync over
// foreign bytes, caps, flags and timestamps.
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include "test_clip.h"

namespace zelk::gst_test {
namespace {

// The three vectors run in parallel, one entry for each buffer the parser put out; the caps are
// read from the sink pad after the last of them.
struct Framed {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<bool> delta;
  std::vector<GstClockTime> pts;
  std::string caps;
};

// Pushes the stream in buffers of chunk bytes, the last one possibly shorter, then collects what
// came out. As the loop's step, chunk must be above 0.
Framed Parse(const std::vector<uint8_t>& stream, size_t chunk, const char* framerate = nullptr) {
  GstHarness* h = gst_harness_new("zelkparse");
  // Parses the text into the property's own type; a null framerate leaves the default, which the
  // chunking test expects to be 25/1.
  if (framerate) gst_util_set_object_arg(G_OBJECT(h->element), "framerate", framerate);
  gst_harness_set_src_caps_str(h, "video/x-zelk");
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const size_t n = std::min(chunk, stream.size() - at);
    EXPECT_EQ(gst_harness_push(h, gst_buffer_new_memdup(stream.data() + at, n)), GST_FLOW_OK);
  }
  // Sent before the pulls, since only the end of the stream tells the parser that a picture cut
  // short will get no more bytes.
  gst_harness_push_event(h, gst_event_new_eos());
  Framed out;
  // This pull does not wait: null means the queue is empty and ends the loop.
  while (GstBuffer* b = gst_harness_try_pull(h)) {
    out.pictures.push_back(BufferBytes(b));
    out.delta.push_back(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT));
    out.pts.push_back(GST_BUFFER_PTS(b));
    gst_buffer_unref(b);
  }
  if (GstCaps* caps = gst_pad_get_current_caps(h->sinkpad)) {
    gchar* text = gst_caps_to_string(caps);
    out.caps = text;
    g_free(text);
    gst_caps_unref(caps);
  }
  gst_harness_teardown(h);
  return out;
}

std::vector<uint8_t> Picture(const Clip& clip, size_t i) {
  return {clip.stream.begin() + ptrdiff_t(clip.offsets[i]),
          clip.stream.begin() + ptrdiff_t(clip.offsets[i] + clip.sizes[i])};
}

class GstParseChunks : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { InitGstreamer(); }
};

// Foreign bytes before the stream and between two pictures are skipped; a
// picture cut short at the end is still framed (the decoder conceals it).
TEST_P(GstParseChunks, FramesEveryPictureInAnyChunking) {
  EncoderSettings settings;
  settings.width = 35;
  settings.height = 17;
  settings.intra_period = 4;
  settings.adaptive_intra = false;
  const Clip clip = MakeClip(settings, 9);
  const std::vector<uint8_t> junk = {1, 2, 0xA3, 0xA3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  std::vector<uint8_t> stream(junk);
  for (size_t i = 0; i < clip.sizes.size(); ++i) {
    const auto p = Picture(clip, i);
    stream.insert(stream.end(), p.begin(), p.end());
    if (i == 4) stream.insert(stream.end(), junk.begin(), junk.end());
  }
  // These 20 bytes begin with the first picture's header and act as a stream that breaks off
  // within a picture.
  const std::vector<uint8_t> cut(clip.stream.begin(), clip.stream.begin() + 20);
  stream.insert(stream.end(), cut.begin(), cut.end());

  const Framed out = Parse(stream, GetParam());
  ASSERT_EQ(out.pictures.size(), clip.sizes.size() + 1);
  for (size_t i = 0; i < clip.sizes.size(); ++i) {
    EXPECT_EQ(out.pictures[i], Picture(clip, i)) << "picture " << i;
    EXPECT_EQ(out.delta[i], clip.types[i] != PictureType::kIntra) << "picture " << i;
    // Timestamps count pictures, not bytes, so the junk must not shift them: picture 5, the first
    // after the inner junk, is due at 200 ms.
    EXPECT_EQ(out.pts[i], i * GST_SECOND / 25) << "picture " << i;
  }
  EXPECT_EQ(out.pictures.back(), cut);
  EXPECT_TRUE(out.delta.back()) << "a picture cut short is no key unit";
  EXPECT_EQ(out.caps,
            "video/x-zelk, parsed=(boolean)true, kind=(string)a3, width=(int)35, "
            "height=(int)17, framerate=(fraction)25/1");
}

// Single bytes split every header across buffers; at the other end, 1 << 20 is over 100 times the
// 9 * 919 = 8271 raw bytes of the input pictures.
INSTANTIATE_TEST_SUITE_P(Chunks, GstParseChunks, ::testing::Values(1, 7, 4096, size_t(1) << 20));

TEST(GstParse, FrameRatePropertySetsCapsAndTimestamps) {
  InitGstreamer();
  EncoderSettings settings;
  settings.kind = StreamKind::kA1;
  settings.width = 16;
  settings.height = 16;
  const Clip clip = MakeClip(settings, 3);
  const Framed out = Parse(clip.stream, 4096, "30000/1001");
  ASSERT_EQ(out.pictures.size(), 3u);
  // Scaled in one step from the picture number: 2 * 1001 s / 30000 gives 66733333 ns, where adding
  // two truncated durations of 33366666 ns would give 66733332.
  EXPECT_EQ(out.pts[2], gst_util_uint64_scale(2, 1001 * GST_SECOND, 30000));
  EXPECT_NE(out.caps.find("kind=(string)a1"), std::string::npos) << out.caps;
  EXPECT_NE(out.caps.find("framerate=(fraction)30000/1001"), std::string::npos) << out.caps;
}

}  // namespace
}  // namespace zelk::gst_test
