/*
 * Makes the encoded streams the tests feed to the elements, together with what should come out,
 * and turns GStreamer buffers into plain bytes for comparison. MakeClip draws numbered gradient
 * pictures, runs them through one library encoder and keeps input, position, type and
 * reconstruction under the same index. Pictures are stored without stride padding, so they can be
 * compared byte for byte or by checksum. InitGstreamer has to run before other GStreamer calls, as
 * it points the plugin search at the build tree.
 */
#include "test_clip.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>


namespace zelk::gst_test {

// The same k gives the same picture, which MakeClip relies on for its repeats. Sums wrap to a
// byte; at x = 2, y = 1, k = 1 luma is (10 + 3 + 7) ^ 29 = 9.
Image TestPicture(int width, int height, int k) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  Image image(size_t(width) * height + 2 * size_t(cw) * ch);
  uint8_t* p = image.data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) *p++ = uint8_t((x * 5 + y * 3 + k * 7) ^ (k * 29));
  for (int c = 0; c < 2; ++c)
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) *p++ = uint8_t(128 + (c ? x - y : y - x) + k);
  return image;
}

static Image Crop(const PictureView& v) {
  Image image;
  const int cw = (v.width + 1) / 2, ch = (v.height + 1) / 2;
  for (int y = 0; y < v.height; ++y) image.insert(image.end(), v.y + y * v.luma_stride, v.y + y * v.luma_stride + v.width);
  for (const uint8_t* plane : {v.u, v.v})
    for (int y = 0; y < ch; ++y) image.insert(image.end(), plane + y * v.chroma_stride, plane + y * v.chroma_stride + cw);
  return image;
}

Clip MakeClip(EncoderSettings settings, int pictures) {
  Clip clip;
  clip.settings = settings;
  Encoder encoder(settings);
  const int w = settings.width, h = settings.height, cw = (w + 1) / 2;
  for (int i = 0, k = 0; i < pictures; ++i) {
    // k stands still on every third picture: i = 0 to 5 gives k = 1, 2, 2, 3, 4, 4, so pictures 2
    // and 5 equal the ones before them.
    if (i % 3 != 2) ++k;
    clip.input.push_back(TestPicture(w, h, k));
    const Image& in = clip.input.back();
    InputPicture picture{in.data(), in.data() + w * h, in.data() + w * h + cw * ((h + 1) / 2), w, cw, cw};
    const EncodedPicture out = encoder.Encode(picture);
    clip.offsets.push_back(clip.stream.size());
    clip.sizes.push_back(out.bytes.size());
    clip.types.push_back(out.type);
    clip.stream.insert(clip.stream.end(), out.bytes.begin(), out.bytes.end());
    // Copied out before the next Encode moves the encoder on to another picture.
    clip.shown.push_back(Crop(encoder.reconstruction()));
  }
  return clip;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer can bring leak checking with it and ThreadSanitizer does not, hence two macros.
#define ZELK_GST_SANITIZED 1
#define ZELK_GST_LEAK_CHECKED 1
#elif defined(__SANITIZE_THREAD__)
#define ZELK_GST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_GST_SANITIZED 1
#define ZELK_GST_LEAK_CHECKED 1
#elif __has_feature(thread_sanitizer)
#define ZELK_GST_SANITIZED 1
#endif
#endif

#ifdef ZELK_GST_LEAK_CHECKED
// GLib allocates a buffer while it is loaded and keeps it to the process's
// end without a pointer LeakSanitizer can see.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }
#endif

// The static initialiser runs the setup once, while the checks below it run on each call. The
// variables must be set before gst_init, which reads them as it looks for plugins.
void InitGstreamer() {
  static const bool done = [] {
    g_setenv("GST_PLUGIN_PATH", ZELK_GST_PLUGIN_DIR, TRUE);
    g_setenv("GST_REGISTRY", ZELK_GST_REGISTRY, TRUE);
#ifdef ZELK_GST_SANITIZED
    // The plugin carries the sanitizer's runtime, which GStreamer's
    // scanner program lacks, so the plugins are scanned in this process.
    g_setenv("GST_REGISTRY_FORK", "no", TRUE);
#endif
    gst_init(nullptr, nullptr);
    return true;
  }();
  ASSERT_TRUE(done);
  ASSERT_NE(gst_registry_find_plugin(gst_registry_get(), "zelk"), nullptr)
      << "the zelk plugin did not load from " << ZELK_GST_PLUGIN_DIR;
}

std::vector<uint8_t> BufferBytes(GstBuffer* buffer) {
  std::vector<uint8_t> bytes(gst_buffer_get_size(buffer));
  gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
  return bytes;
}

std::vector<uint8_t> FrameBytes(GstBuffer* buffer, GstCaps* caps) {
  GstVideoInfo info;
  EXPECT_TRUE(gst_video_info_from_caps(&info, caps));
  GstVideoFrame frame;
  std::vector<uint8_t> bytes;
  if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return bytes;
  const GstVideoFormat format = GST_VIDEO_FRAME_FORMAT(&frame);
  const bool planar = format == GST_VIDEO_FORMAT_I420;
  const bool packed = format == GST_VIDEO_FORMAT_YUY2 || format == GST_VIDEO_FORMAT_UYVY;
  const int width = GST_VIDEO_FRAME_WIDTH(&frame);
  for (guint c = 0; c < (planar ? 3u : 1u); ++c) {
    // Packed formats: the whole pixel from the plane's first byte.
    const auto* data = static_cast<const uint8_t*>(planar ? GST_VIDEO_FRAME_COMP_DATA(&frame, c)
                                                          : GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&frame, c);
    // Two packed pixels share 4 bytes, so an odd width rounds up: 35 pixels take 4 * 18 = 72
    // bytes, while in BGR they take 35 * 3 = 105.
    const int row = planar   ? GST_VIDEO_FRAME_COMP_WIDTH(&frame, c)
                    : packed ? 4 * ((width + 1) / 2)
                             : width * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0);
    for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c); ++y) {
      bytes.insert(bytes.end(), data + y * stride, data + y * stride + row);
    }
  }
  gst_video_frame_unmap(&frame);
  return bytes;
}

// GLib writes the digest in lowercase hex, so a listed sum has to be lowercase to match.
std::string Md5(const std::vector<uint8_t>& bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_MD5, bytes.data(), bytes.size());
  std::string md5(hex);
  g_free(hex);
  return md5;
}

}  // namespace zelk::gst_test
