// Pipelines built in-process: every conformance stream through
// filesrc ! zelkparse ! zelkdec, and seeking in a stream file.
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "test_clip.h"
#include "zelk/stream.h"

namespace zelk::gst_test {
namespace {

struct Output {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<GstClockTime> pts;
  std::vector<bool> corrupted;
};

// Pulls every picture from the appsink named "out" until end of stream.
void Drain(GstElement* pipeline, Output& out) {
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    out.pictures.push_back(FrameBytes(buffer, gst_sample_get_caps(sample)));
    out.pts.push_back(GST_BUFFER_PTS(buffer));
    out.corrupted.push_back(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_CORRUPTED));
    gst_sample_unref(sample);
  }
  gst_object_unref(sink);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  EXPECT_EQ(error, nullptr) << "pipeline error";
  if (error) gst_message_unref(error);
  gst_object_unref(bus);
}

Output RunPipeline(const std::string& description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  Output out;
  if (!pipeline) return out;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  Drain(pipeline, out);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return out;
}

// A stream file of the running test's own (ctest runs tests side by side).
std::filesystem::path WriteStream(const std::vector<uint8_t>& stream) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "-" + test->name() + "-" +
                     std::to_string(getpid()) + ".zelk";
  std::replace(name.begin(), name.end(), '/', '-');
  const auto path = std::filesystem::path(::testing::TempDir()) / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  return path;
}

struct Listed {
  PictureType type;
  StreamKind kind;
  uint8_t layout;
  int result;
  std::string current, reference, output;
};

std::vector<Listed> ReadListing(const std::filesystem::path& stream_path) {
  std::ifstream file(stream_path, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)), {});
  std::ifstream md5(std::filesystem::path(stream_path).replace_extension(".md5"));
  std::vector<Listed> listed;
  for (std::string line; std::getline(md5, line);) {
    std::istringstream in(line);
    size_t index = 0, offset = 0, bytes = 0;
    Listed l{};
    if (!(in >> index >> offset >> bytes >> l.result >> l.current >> l.reference >> l.output)) continue;
    l.kind = StreamKind(stream.at(offset));
    l.type = PictureType(stream.at(offset + 3));
    l.layout = stream.at(offset + 9);
    listed.push_back(l);
  }
  return listed;
}

bool ShowsReference(const Listed& l) {
  return l.type == PictureType::kRepeat || (l.type == PictureType::kIntra && l.kind == StreamKind::kA1);
}

// Each stream goes through the element in I420 (its planes equal the listed
// plane sets where the size needs no padding) and in the format its flags
// name: BGR, turned bottom-up again, or YUY2 and UYVY, each picture in the
// order its layout byte names; both equal the listed output images,
// watermark included.
TEST(GstPipeline, ConformanceStreamsDecodeToTheListedPictures) {
  InitGstreamer();
  const auto dir = std::filesystem::path(ZELK_SHARED_DIR) / "conformance" / "streams";
  if (!std::filesystem::is_directory(dir)) {
    GTEST_SKIP() << "no conformance streams in " << dir << "; set ZELK_SHARED_DIR";
  }
  int streams = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".zelk") continue;
    ++streams;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    int height = 0, width = 0;
    char kind[3] = {}, flags[4] = {};
    ASSERT_EQ(std::sscanf(name.c_str(), "v%*d-%2s-%dx%d-%3s", kind, &height, &width, flags), 4);
    const bool deblock = flags[0] == '1', rgb = flags[1] == '1', watermark = flags[2] == '1';
    const std::vector<Listed> listed = ReadListing(entry.path());
    const std::string head = "filesrc location=\"" + entry.path().string() + "\" ! zelkparse ! zelkdec deblock=" +
                             (deblock ? "true" : "false") + " watermark=" + (watermark ? "true" : "false");

    const Output planes = RunPipeline(head + " ! video/x-raw,format=I420 ! appsink name=out sync=false");
    ASSERT_EQ(planes.pictures.size(), listed.size());
    if (width % 16 == 0 && height % 16 == 0) {
      for (size_t i = 0; i < listed.size(); ++i) {
        if (listed[i].result != 1) continue;
        const std::string& want = ShowsReference(listed[i]) ? listed[i].reference : listed[i].current;
        EXPECT_EQ(Md5(planes.pictures[i]), want) << "I420 picture " << i;
      }
    }

    if (rgb) {
      const Output images = RunPipeline(head + " ! video/x-raw,format=BGR ! appsink name=out sync=false");
      ASSERT_EQ(images.pictures.size(), listed.size());
      for (size_t i = 0; i < listed.size(); ++i) {
        std::vector<uint8_t> image = images.pictures[i];
        const size_t row = size_t(width) * 3;
        for (size_t y = 0; y < size_t(height) / 2; ++y) {
          std::swap_ranges(image.begin() + ptrdiff_t(y * row), image.begin() + ptrdiff_t((y + 1) * row),
                           image.end() - ptrdiff_t((y + 1) * row));
        }
        EXPECT_EQ(Md5(image), listed[i].output) << "BGR picture " << i;
      }
      continue;
    }
    // Packed: each picture against the pass in the order its layout byte
    // names. (Kind A1 layout bytes that name no order convert nothing in
    // the listing, the previous image stands; the element converts them.)
    for (const char* order : {"YUY2", "UYVY"}) {
      const uint8_t layout = order[0] == 'U';
      const Output images = RunPipeline(head + " ! video/x-raw,format=" + order + " ! appsink name=out sync=false");
      ASSERT_EQ(images.pictures.size(), listed.size());
      for (size_t i = 0; i < listed.size(); ++i) {
        if (listed[i].layout != layout) continue;
        EXPECT_EQ(Md5(images.pictures[i]), listed[i].output) << order << " picture " << i;
      }
    }
  }
  EXPECT_GT(streams, 0);
}

struct SeekCase {
  const char* name;
  GstSeekFlags flags;
  size_t target;  // picture the seek asks for
  size_t first;   // first picture out
};

class GstPipelineSeek : public ::testing::TestWithParam<SeekCase> {
 protected:
  void SetUp() override { InitGstreamer(); }
};

// 20 pictures, an intra picture every 5. A key-unit seek lands on the intra
// picture before the target; an accurate one decodes from there and starts
// its output at the target. Either way the pictures after it are right.
TEST_P(GstPipelineSeek, LandsOnTheIntraPictureBefore) {
  const SeekCase& c = GetParam();
  EncoderSettings settings;
  settings.width = 48;
  settings.height = 32;
  settings.intra_period = 5;
  settings.adaptive_intra = false;
  const Clip clip = MakeClip(settings, 20);
  const auto path = WriteStream(clip.stream);

  GstElement* pipeline = gst_parse_launch(
      ("filesrc location=\"" + path.string() +
       "\" ! zelkparse ! zelkdec ! video/x-raw,format=I420 ! appsink name=out sync=false")
          .c_str(),
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  gint64 duration = 0;
  EXPECT_TRUE(gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration));
  EXPECT_EQ(duration, gint64(20 * GST_SECOND / 25));

  const GstClockTime target = c.target * GST_SECOND / 25;
  ASSERT_TRUE(gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | c.flags),
                                      gint64(target)));
  gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  Output out;
  Drain(pipeline, out);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  std::filesystem::remove(path);

  ASSERT_EQ(out.pictures.size(), 20 - c.first);
  for (size_t i = 0; i < out.pictures.size(); ++i) {
    EXPECT_EQ(out.pts[i], (c.first + i) * GST_SECOND / 25) << "picture " << c.first + i;
    EXPECT_EQ(out.pictures[i], clip.shown[c.first + i]) << "picture " << c.first + i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, GstPipelineSeek,
    ::testing::Values(
        SeekCase{"KeyUnit", GstSeekFlags(GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE), 13, 10},
        SeekCase{"Accurate", GST_SEEK_FLAG_ACCURATE, 13, 13}),
    [](const auto& info) { return std::string(info.param.name); });

struct FramingCase {
  const char* name;
  const char* upstream;  // between filesrc and zelkparse
};

class GstParseFraming : public ::testing::TestWithParam<FramingCase> {
 protected:
  void SetUp() override { InitGstreamer(); }
};

// A damaged stream of about 2.5 MB (its framing pass reads it in windows of
// 1 MB) is framed picture for picture as the library's reader frames the
// whole of it, pulled (the framing pass) or pushed (the incremental reader).
TEST_P(GstParseFraming, PicturesAreTheLibraryReaders) {
  EncoderSettings settings;
  settings.width = 176;
  settings.height = 144;
  settings.intra_period = 7;
  const Clip clip = MakeClip(settings, 40);
  std::vector<uint8_t> stream;
  for (int copy = 0; stream.size() < (5u << 19); ++copy) {
    std::vector<uint8_t> part = clip.stream;
    part[(size_t(copy) * 7919) % part.size()] ^= 0x5A;  // a damaged picture
    if (copy % 3 == 1) part.insert(part.begin() + ptrdiff_t(clip.offsets[5]), 17, 0xA3);  // foreign bytes
    stream.insert(stream.end(), part.begin(), part.end());
  }
  const std::vector<StreamIndexEntry> expected = IndexStream(stream);
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](const auto& e) { return !e.acceptable; }))
      << "the damage should cost pictures";
  const auto path = WriteStream(stream);

  GstElement* pipeline = gst_parse_launch(("filesrc location=\"" + path.string() + "\" " +
                                           GetParam().upstream + " zelkparse ! appsink name=out sync=false")
                                              .c_str(),
                                          nullptr);
  ASSERT_NE(pipeline, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  size_t i = 0;
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    GstBuffer* b = gst_sample_get_buffer(sample);
    if (i < expected.size()) {
      const StreamIndexEntry& e = expected[i];
      EXPECT_EQ(BufferBytes(b), std::vector<uint8_t>(stream.begin() + ptrdiff_t(e.offset),
                                                     stream.begin() + ptrdiff_t(e.offset + e.bytes)))
          << "picture " << i;
      EXPECT_EQ(!GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT),
                e.acceptable && e.type == PictureType::kIntra) << "picture " << i;
      EXPECT_EQ(GST_BUFFER_PTS(b), i * GST_SECOND / 25);
    }
    ++i;
    gst_sample_unref(sample);
  }
  EXPECT_EQ(i, expected.size());
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Modes, GstParseFraming,
                         ::testing::Values(FramingCase{"Pulled", "!"},
                                           FramingCase{"Pushed", "! queue !"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk::gst_test
