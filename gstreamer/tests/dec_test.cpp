// zelkdec in the check harness: every output format against the library's
// own images, at GStreamer's strides, and concealment of lost pictures.
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include "test_clip.h"
#include "zelk/decoder.h"

namespace zelk::gst_test {
namespace {

// Pushes a short 35x17 clip through zelkdec, one picture per buffer, and compares the pulled
// frames with reference images. The format test gets its references by decoding the same pictures
// with the library's Decoder, while the loss test spoils one picture and uses the images stored in
// the clip. Both push the end of stream before pulling, so that pictures still pending in the
// decoder come out. The last test checks only what the pushes return.
constexpr const char* kCaps =
    "video/x-zelk, parsed=(boolean)true, kind=(string)a3, width=(int)35, height=(int)17, "
    "framerate=(fraction)25/1";

// The size must stay equal to the one in kCaps. A fixed intra period without adaptive choice keeps
// the picture types predictable, which the loss test relies on when it expects picture 3 to be a
// delta picture.
Clip SmallClip() {
  EncoderSettings settings;
  settings.width = 35;
  settings.height = 17;
  settings.intra_period = 4;
  settings.adaptive_intra = false;
  return MakeClip(settings, 6);
}

// The sink caps are set before the source caps, so the wanted output format is already known when
// the source caps reach the decoder. The caller owns the harness and must tear it down.
GstHarness* DecoderHarness(const char* format, int threads = 1) {
  GstHarness* h = gst_harness_new("zelkdec");
  g_object_set(h->element, "threads", threads, nullptr);
  gst_harness_set_sink_caps_str(h, (std::string("video/x-raw, format=") + format).c_str());
  gst_harness_set_src_caps_str(h, kCaps);
  return h;
}

// Timestamps follow the 25/1 frame rate of kCaps: index 2 gives 80 ms. The push takes ownership of
// the buffer, so it is not unreferenced here.
GstFlowReturn Push(GstHarness* h, const std::vector<uint8_t>& bytes, size_t index) {
  GstBuffer* b = gst_buffer_new_memdup(bytes.data(), bytes.size());
  GST_BUFFER_PTS(b) = index * GST_SECOND / 25;
  GST_BUFFER_DURATION(b) = GST_SECOND / 25;
  return gst_harness_push(h, b);
}

// Returns a copy, so a test can damage the picture and leave the clip intact.
std::vector<uint8_t> Slice(const Clip& clip, size_t i) {
  return {clip.stream.begin() + ptrdiff_t(clip.offsets[i]),
          clip.stream.begin() + ptrdiff_t(clip.offsets[i] + clip.sizes[i])};
}

// An unlisted name gives kNone, so a format added to the test's parameters needs an entry here
// too.
OutputFormat LibraryFormat(const std::string& format) {
  const std::pair<const char*, OutputFormat> formats[] = {
      {"I420", OutputFormat::kI420}, {"BGR", OutputFormat::kBgr},   {"RGB", OutputFormat::kRgb},
      {"BGRA", OutputFormat::kBgra}, {"RGBA", OutputFormat::kRgba}, {"YUY2", OutputFormat::kYuy2},
      {"UYVY", OutputFormat::kUyvy}};
  for (const auto& [name, value] : formats) {
    if (format == name) return value;
  }
  return OutputFormat::kNone;
}

// Output format, and threads.
class GstDecFormats : public ::testing::TestWithParam<std::tuple<const char*, int>> {
 protected:
  void SetUp() override { InitGstreamer(); }
};

TEST_P(GstDecFormats, OutputMatchesTheLibrary) {
  const auto [format_name, threads] = GetParam();
  const std::string format = format_name;
  const Clip clip = SmallClip();
  GstHarness* h = DecoderHarness(format_name, threads);
  g_object_set(h->element, "deblock", TRUE, "watermark", TRUE, nullptr);
  // Output frames queue up in the harness, so every picture can go in before the first is pulled.
  for (size_t i = 0; i < clip.sizes.size(); ++i) ASSERT_EQ(Push(h, Slice(clip, i), i), GST_FLOW_OK);
  gst_harness_push_event(h, gst_event_new_eos());

  // The library's own image in the same format, rows back to back.
  zelk::Decoder library;
  // These options must mirror the element properties set above, or the two images would differ for
  // reasons unrelated to the format.
  const DecodeOptions options{.deblock = true, .watermark = true, .output = LibraryFormat(format)};
  // Read after the pushes, because the output caps exist only once the decoder has negotiated. The
  // call returns a reference, released after the loop.
  GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
  for (size_t i = 0; i < clip.sizes.size(); ++i) {
    const auto picture = Slice(clip, i);
    std::vector<uint8_t> expected(OutputSize(ReadPictureHeader(picture).header, options.output));
    // The decoder keeps its planes between calls and delta pictures build on them, so the loop has
    // to decode every picture in order.
    ASSERT_TRUE(library.Decode(picture, options, expected).ok());

    GstBuffer* out = gst_harness_try_pull(h);
    ASSERT_NE(out, nullptr) << "picture " << i;
    EXPECT_EQ(FrameBytes(out, caps), expected) << "picture " << i;
    EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_CORRUPTED));
    EXPECT_EQ(GST_BUFFER_PTS(out), i * GST_SECOND / 25);
    gst_buffer_unref(out);
  }
  gst_caps_unref(caps);
  gst_harness_teardown(h);
}

INSTANTIATE_TEST_SUITE_P(Formats, GstDecFormats,
                         ::testing::Combine(::testing::Values("I420", "BGR", "RGB", "BGRA",
                                                              "RGBA", "YUY2", "UYVY"),
                                            ::testing::Values(1, 3)),
                         [](const auto& info) {
                           // Gives names such as I420_3Workers; GoogleTest accepts only letters,
                           // digits and underscores here.
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "Workers";
                         });

// How a picture gets lost on its way.
enum class Loss { kCut, kRefusedHeader, kOtherSize };

std::string LossName(Loss loss) {
  switch (loss) {
    case Loss::kCut: return "Cut";
    case Loss::kRefusedHeader: return "RefusedHeader";
    case Loss::kOtherSize: return "OtherSize";
  }
  return "";
}

// Works on its own copy of the picture, which must have at least eight bytes for the header edits.
std::vector<uint8_t> Damage(std::vector<uint8_t> picture, Loss loss) {
  switch (loss) {
    case Loss::kCut: picture.resize(picture.size() / 2); break;
    case Loss::kRefusedHeader: picture[3] = 0xA7; break;  // no picture type
    case Loss::kOtherSize: picture[7] ^= 1; break;        // width 34 or 36
  }
  return picture;
}

// How the picture is lost, and threads.
class GstDecLosses : public ::testing::TestWithParam<std::tuple<Loss, int>> {
 protected:
  void SetUp() override { InitGstreamer(); }
};

// Picture 3 (a delta picture, after a delta and a repeat picture) is lost:
// picture 2 is shown again, flagged; picture 4 comes out right.
TEST_P(GstDecLosses, ShowsTheLastPictureAgainFlagged) {
  const auto [loss, threads] = GetParam();
  const Clip clip = SmallClip();
  ASSERT_EQ(clip.types[3], PictureType::kDelta);
  GstHarness* h = DecoderHarness("I420", threads);
  for (size_t i = 0; i < 5; ++i) {
    // The spoiled picture keeps its place and timestamp. Its push must still return OK, since a
    // concealed loss is not a stream error.
    const auto picture = i == 3 ? Damage(Slice(clip, i), loss) : Slice(clip, i);
    ASSERT_EQ(Push(h, picture, i), GST_FLOW_OK);
  }
  gst_harness_push_event(h, gst_event_new_eos());
  GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
  for (size_t i = 0; i < 5; ++i) {
    GstBuffer* out = gst_harness_try_pull(h);
    ASSERT_NE(out, nullptr) << "picture " << i;
    // Slot 3 is compared with image 2, the repeated one. Slot 4 is compared with its own image, so
    // the loss must not carry over into it.
    EXPECT_EQ(FrameBytes(out, caps), clip.shown[i == 3 ? 2 : i]) << "picture " << i;
    EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_CORRUPTED), i == 3) << "picture " << i;
    gst_buffer_unref(out);
  }
  gst_caps_unref(caps);
  gst_harness_teardown(h);
}

INSTANTIATE_TEST_SUITE_P(Losses, GstDecLosses,
                         ::testing::Combine(::testing::Values(Loss::kCut, Loss::kRefusedHeader,
                                                              Loss::kOtherSize),
                                            ::testing::Values(1, 3)),
                         [](const auto& info) {
                           return LossName(std::get<0>(info.param)) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "Workers";
                         });

// max-errors as in every GstVideoDecoder: past the limit the lost picture
// ends the stream with an error.
TEST(GstDec, MaxErrorsZeroMakesTheFirstLossAnError) {
  InitGstreamer();
  const Clip clip = SmallClip();
  GstHarness* h = DecoderHarness("I420");
  g_object_set(h->element, "max-errors", 0, nullptr);
  // An intact first picture shows that the stream works, so the error on the next push comes from
  // the damage.
  ASSERT_EQ(Push(h, Slice(clip, 0), 0), GST_FLOW_OK);
  // With the harness's default of one thread, the error is expected from the very push that
  // carries the cut picture.
  EXPECT_EQ(Push(h, Damage(Slice(clip, 1), Loss::kCut), 1), GST_FLOW_ERROR);
  gst_harness_teardown(h);
}

}  // namespace
}  // namespace zelk::gst_test
