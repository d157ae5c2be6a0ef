// zelkenc in the check harness: its pictures are the library encoder's, for
// each kind and the properties that shape the stream.
#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstring>

#include "test_clip.h"

namespace zelk::gst_test {
namespace {

// An I420 buffer with GStreamer's strides, from tightly packed planes.
GstBuffer* VideoBuffer(const Image& image, int width, int height) {
  // GStreamer rounds the strides up to a multiple of 4, while the source rows are tight. At 35x17
  // luma rows of 35 bytes lie 36 apart and chroma rows of 18 bytes lie 20 apart, so the copy has
  // to go row by row.
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(width), guint(height));
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
  GstVideoFrame frame;
  gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE);
  const uint8_t* src = image.data();
  for (int c = 0; c < 3; ++c) {
    const int w = GST_VIDEO_FRAME_COMP_WIDTH(&frame, c), h = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c);
    auto* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, c));
    for (int y = 0; y < h; ++y, src += w) std::memcpy(dst + y * GST_VIDEO_FRAME_COMP_STRIDE(&frame, c), src, size_t(w));
  }
  gst_video_frame_unmap(&frame);
  return buffer;
}

// The properties text sets up the element and the fields after it set up the library encoder, so
// within a case both must describe the same settings.
struct EncCase {
  const char* name;
  const char* properties;  // as gst-launch takes them
  StreamKind kind;
  int scale, intra_period;
  double bit_rate;
  bool deblock;
};

class GstEncSettings : public ::testing::TestWithParam<EncCase> {
 protected:
  void SetUp() override { InitGstreamer(); }
};

// The same input goes through both encoders: MakeClip runs the library's, the harness runs the
// element, and the outputs are compared byte for byte, picture by picture.
TEST_P(GstEncSettings, PicturesAreTheLibraryEncoders) {
  const EncCase& c = GetParam();
  EncoderSettings settings;
  settings.kind = c.kind;
  settings.width = 35;
  settings.height = 17;
  settings.scale = c.scale;
  settings.intra_period = c.intra_period;
  settings.bit_rate = c.bit_rate;
  settings.deblock = c.deblock;
  settings.frame_rate = 10;
  const Clip clip = MakeClip(settings, 8);

  GstHarness* h = gst_harness_new_parse((std::string("zelkenc ") + c.properties).c_str());
  gst_harness_set_src_caps_str(h, "video/x-raw, format=I420, width=35, height=17, framerate=10/1");
  for (size_t i = 0; i < clip.input.size(); ++i) {
    GstBuffer* in = VideoBuffer(clip.input[i], 35, 17);
    GST_BUFFER_PTS(in) = i * GST_SECOND / 10;
    GST_BUFFER_DURATION(in) = GST_SECOND / 10;
    // The push takes over the buffer, so only pulled buffers are released here. Outputs wait in
    // the harness's queue until the second loop.
    ASSERT_EQ(gst_harness_push(h, in), GST_FLOW_OK);
  }
  for (size_t i = 0; i < clip.input.size(); ++i) {
    GstBuffer* out = gst_harness_pull(h);
    ASSERT_NE(out, nullptr);
    const std::vector<uint8_t> expected(clip.stream.begin() + ptrdiff_t(clip.offsets[i]),
                                        clip.stream.begin() + ptrdiff_t(clip.offsets[i] + clip.sizes[i]));
    EXPECT_EQ(BufferBytes(out), expected) << "picture " << i;
    // Only intra pictures go without the flag; repeat pictures must carry it just as delta
    // pictures do.
    EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_DELTA_UNIT),
              clip.types[i] != PictureType::kIntra) << "picture " << i;
    gst_buffer_unref(out);
  }
  GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
  // The structure and the kind string in it belong to the caps, so both are read before the caps
  // are released.
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const char* kind = c.kind == StreamKind::kA1 ? "a1" : c.kind == StreamKind::kA0 ? "a0" : "a3";
  EXPECT_STREQ(gst_structure_get_string(s, "kind"), kind);
  gint n = 0, d = 0;
  EXPECT_TRUE(gst_structure_get_fraction(s, "framerate", &n, &d));
  EXPECT_EQ(n * 1.0 / d, 10.0);
  gst_caps_unref(caps);
  gst_harness_teardown(h);
}

// The first case passes no properties and so pins the element's defaults: kind A3, scale 0, an
// intra period of 60, bit rate 0 and no deblocking.
INSTANTIATE_TEST_SUITE_P(
    Settings, GstEncSettings,
    ::testing::Values(
        EncCase{"Defaults", "", StreamKind::kA3, 0, 60, 0, false},
        EncCase{"A1ScaleDeblock", "kind=a1 scale=35 deblock=true", StreamKind::kA1, 35, 60, 0, true},
        EncCase{"A0AllIntra", "kind=a0 intra-period=1", StreamKind::kA0, 0, 1, 0, false},
        EncCase{"BitRate", "bitrate=40000 scale=12", StreamKind::kA3, 12, 60, 40000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusal has to show as a flow result other than GST_FLOW_OK on the first push. The harness
// takes over the buffer even then, so it is not released here.
TEST(GstEnc, RefusesSettingsTheLibraryRefuses) {
  InitGstreamer();
  GstHarness* h = gst_harness_new_parse("zelkenc kind=a3 scale=50");
  gst_harness_set_src_caps_str(h, "video/x-raw, format=I420, width=16, height=16, framerate=10/1");
  GstBuffer* in = VideoBuffer(TestPicture(16, 16, 0), 16, 16);
  EXPECT_NE(gst_harness_push(h, in), GST_FLOW_OK);
  gst_harness_teardown(h);
}

}  // namespace
}  // namespace zelk::gst_test
