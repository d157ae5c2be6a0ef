// ParallelDecoder against one Decoder decoding the same stream picture after
// picture: the same pictures, planes, output images and end, for every
// thread count, on encoded clips, the conformance streams, streams holding a
// false intra picture header, a stream that starts with delta pictures and
// damaged streams.
#include "zelk/parallel.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "decoder/parallel_testing.h"
#include "tests/parallel/streams.h"
#include "tests/support/test_support.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

// Under the sanitizers, which run these tests several times slower, the
// smallest and the largest count of several workers.
constexpr int kAllThreadCounts[] = {1, 2, 3, 8};
constexpr int kSanitizedThreadCounts[] = {2, 8};
constexpr std::span<const int> kThreadCounts =
    kSanitized ? std::span<const int>(kSanitizedThreadCounts) : std::span<const int>(kAllThreadCounts);

// One line per picture, and how decoding ended.
struct Decoded {
  std::vector<std::string> pictures;
  ParallelStop stop = ParallelStop::kEndOfStream;
  size_t end_offset = 0;
  Reason reason = Reason::kNone;
  size_t redecoded = 0;  // the parallel decoder's counts; not compared
  size_t jobs = 0;
};

bool operator==(const Decoded& a, const Decoded& b) {
  return a.pictures == b.pictures && a.stop == b.stop && a.end_offset == b.end_offset &&
         a.reason == b.reason;
}

std::ostream& operator<<(std::ostream& os, const Decoded& d) {
  os << d.pictures.size() << " pictures, stop " << int(d.stop) << " at " << d.end_offset
     << " (" << ReasonName(d.reason) << ")";
  for (size_t i = 0; i < d.pictures.size() && i < 3; ++i) os << "\n  " << d.pictures[i];
  return os;
}

std::string Describe(size_t offset, const DecodeResult& r, const PictureView& v,
                     std::span<const uint8_t> output) {
  const size_t luma = size_t(v.luma_stride) * v.padded_height, chroma = luma / 4;
  return std::to_string(offset) + " " + std::to_string(r.bytes) + " " +
         Md5Hex({{v.y, luma}, {v.u, chroma}, {v.v, chroma}}) + " " +
         Md5Hex({{output.data(), output.size()}});
}

bool SameGeometry(const PictureHeader& a, const PictureHeader& b) {
  return a.kind == b.kind && a.width == b.width && a.height == b.height;
}

// What the parallel decoder promises, stated with one Decoder.
Decoded DecodeInOrder(std::span<const uint8_t> stream, const DecodeOptions& options) {
  Decoded d;
  Decoder decoder;
  const PictureHeader first = ReadPictureHeader(stream).header;
  std::vector<uint8_t> output;
  size_t offset = 0;
  while (offset < stream.size()) {
    const auto rest = stream.subspan(offset);
    const HeaderInfo info = ReadPictureHeader(rest);
    if (info.status == Status::kDecoded &&
        (!SameGeometry(info.header, first) || first.width == 0 || first.height == 0)) {
      d.stop = ParallelStop::kOtherSize;
      break;
    }
    output.assign(OutputSize(info.header, options.output), 0);
    const DecodeResult r = decoder.Decode(rest, options, output);
    if (!r.ok()) {
      d.stop = ParallelStop::kNotDecoded;
      d.reason = r.reason;
      break;
    }
    d.pictures.push_back(Describe(offset, r, decoder.shown(), output));
    offset += r.bytes;
  }
  d.end_offset = offset;
  return d;
}

Decoded DecodeWithThreads(std::span<const uint8_t> stream, const DecodeOptions& options, int threads) {
  Decoded d;
  const ParallelEnd end = DecodeStreamInParallel(stream, options, threads, [&](const ParallelPicture& p) {
    EXPECT_EQ(p.index, d.pictures.size());
    d.pictures.push_back(Describe(p.offset, p.result, p.shown, p.output));
    return true;
  });
  EXPECT_EQ(end.pictures, d.pictures.size());
  d.stop = end.stop;
  d.end_offset = end.offset;
  d.reason = end.result.reason;
  d.redecoded = end.redecoded;
  d.jobs = end.jobs;
  return d;
}

// On an intact stream the caller takes every picture from the workers.
void ExpectSameOnEveryThreadCount(std::span<const uint8_t> stream, const DecodeOptions& options,
                                  const std::string& what) {
  const Decoded expected = DecodeInOrder(stream, options);
  for (int threads : kThreadCounts) {
    const Decoded got = DecodeWithThreads(stream, options, threads);
    EXPECT_EQ(got, expected) << what << ", " << threads << " threads";
    EXPECT_EQ(got.redecoded, 0u) << what << ", " << threads << " threads";
  }
}

DecodeOptions Options(OutputFormat output, bool deblock = false, bool watermark = false) {
  DecodeOptions o;
  o.output = output;
  o.deblock = deblock;
  o.watermark = watermark;
  return o;
}

class ThreadedDecode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!MissingShared().empty()) return;
    for (StreamKind kind : {StreamKind::kA3, StreamKind::kA1, StreamKind::kA0}) {
      clips_.push_back(EncodeClip(kind, 60));
      moving_.push_back(EncodeMovingClip(kind));
    }
  }
  void SetUp() override { ZELK_SKIP_WITHOUT_SHARED(); }
  static std::vector<EncodedClip> clips_;
  static std::vector<EncodedClip> moving_;
};
std::vector<EncodedClip> ThreadedDecode::clips_;
std::vector<EncodedClip> ThreadedDecode::moving_;

TEST_F(ThreadedDecode, EncodedClipsInEveryOutputFormat) {
  std::vector<EncodedClip> all = clips_;
  all.insert(all.end(), moving_.begin(), moving_.end());
  for (const EncodedClip& clip : all) {
    ASSERT_GE(std::count(clip.types.begin(), clip.types.end(), PictureType::kIntra), 3);
    for (const DecodeOptions& o : {Options(OutputFormat::kNone), Options(OutputFormat::kPacked, true),
                                   Options(OutputFormat::kBgr24, false, true)}) {
      ExpectSameOnEveryThreadCount(clip.bytes, o, "kind " + std::to_string(int(clip.geometry.kind)));
    }
  }
}

// The flags of each file's name: deblocking, RGB output, watermark.
TEST_F(ThreadedDecode, ConformanceStreams) {
  int seen = 0;
  for (const fs::path& path : ConformanceStreamFiles()) {
    const std::string name = path.stem().string();
    const DecodeOptions o = ConformanceOptions(path);
    const std::vector<uint8_t> bytes = ReadFile(path.string());
    const Decoded expected = DecodeInOrder(bytes, o);
    EXPECT_EQ(expected.stop, ParallelStop::kEndOfStream) << name;
    for (int threads : kThreadCounts) {
      const Decoded got = DecodeWithThreads(bytes, o, threads);
      EXPECT_EQ(got, expected) << name;
      EXPECT_EQ(got.redecoded, 0u) << name << ", " << threads << " threads";
    }
    // Packed output refuses v07's kind A1 pictures whose layout byte is 80.
    const DecodeOptions packed = Options(OutputFormat::kPacked, o.deblock);
    const Decoded expected_packed = DecodeInOrder(bytes, packed);
    EXPECT_EQ(expected_packed.reason, name.starts_with("v07") ? Reason::kOutputLayout : Reason::kNone) << name;
    EXPECT_EQ(DecodeWithThreads(bytes, packed, 3), expected_packed) << name << ", packed";
    ++seen;
  }
  EXPECT_EQ(seen, 14);
}

// The planted picture's map holds an intra header of the stream's kind and
// size: a worker decodes an intra picture there, which kind A3 finds
// intact, and the pictures behind it predict from its planes. The caller
// must drop it and take those pictures only as decoded from the true intra
// picture before. Planted right behind an intra picture, the false one lies
// between the true one and the pictures that predict from it: repeat
// pictures in the small clips, delta pictures in the moving ones. The
// caller decodes again at most the pictures behind the false one up to the
// next intra picture.
TEST_F(ThreadedDecode, FalseIntraHeaderInsidePicture) {
  const DecodeOptions planes = Options(OutputFormat::kNone), bgr = Options(OutputFormat::kBgr24, false, true);
  const struct {
    const EncodedClip& clip;
    bool everywhere;  // also in the first run and before the last picture, and planes only
  } cases[] = {{clips_[0], true}, {clips_[1], true}, {moving_[0], false}, {moving_[1], false}};
  for (const auto& [clip, everywhere] : cases) {
    const PictureHeader& g = clip.geometry;
    const std::vector<uint8_t> hidden = PictureHeaderBytes(
        static_cast<uint8_t>(g.kind), static_cast<uint8_t>(PictureType::kIntra), g.height, g.width, g.scale, 0);
    const std::vector<uint8_t> planted = CopyPictureHidingIntraHeader(g);
    ASSERT_EQ(std::search(planted.begin() + 1, planted.end(), hidden.begin(), hidden.end()) - planted.begin(),
              long(g.bit_data_offset() + 1));
    const size_t second_intra = size_t(std::find(clip.types.begin() + 1, clip.types.end(), PictureType::kIntra) -
                                       clip.types.begin());
    ASSERT_LT(second_intra + 1, clip.types.size());
    std::vector<size_t> befores = {second_intra + 1};
    if (everywhere) befores.insert(befores.end(), {size_t{3}, second_intra, clip.types.size() - 1});
    for (size_t before : befores) {
      const std::vector<uint8_t> bytes = WithFalseRunStart(clip, before);
      const size_t next_intra = size_t(
          std::find(clip.types.begin() + long(before), clip.types.end(), PictureType::kIntra) - clip.types.begin());
      for (const DecodeOptions& o : everywhere ? std::vector{planes, bgr} : std::vector{bgr}) {
        const Decoded expected = DecodeInOrder(bytes, o);
        ASSERT_EQ(expected.stop, ParallelStop::kEndOfStream);
        ASSERT_EQ(expected.pictures.size(), clip.types.size() + 1);
        for (int threads : kThreadCounts) {
          const Decoded got = DecodeWithThreads(bytes, o, threads);
          EXPECT_EQ(got, expected) << "kind " << int(g.kind) << ", planted before " << before << ", output "
                                   << int(o.output) << ", " << threads << " threads";
          EXPECT_LE(got.redecoded, next_intra - before) << "kind " << int(g.kind) << ", planted before " << before;
        }
      }
    }
  }
}

// A cut inside a picture, flipped bytes in intra and delta pictures, and a
// picture of another size: the pictures before the damage, then the same end.
TEST_F(ThreadedDecode, DamagedStreamsEndWhereOneDecoderStops) {
  const EncodedClip& clip = clips_[0];
  const size_t intra = clip.offsets[25], delta = clip.offsets[27];
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  cases.emplace_back("cut", std::vector<uint8_t>(clip.bytes.begin(), clip.bytes.begin() + long(delta + 20)));
  for (size_t at : {intra + 40, delta + 15, clip.offsets[50] + 3}) {
    std::vector<uint8_t> b = clip.bytes;
    b[at] ^= 0xFF;
    cases.emplace_back("flip at " + std::to_string(at), b);
  }
  std::vector<uint8_t> resized = clip.bytes;
  resized[clip.offsets[40] + 7] ^= 0x10;  // width byte
  cases.emplace_back("other size", resized);
  for (const auto& [what, bytes] : cases) {
    const Decoded expected = DecodeInOrder(bytes, Options(OutputFormat::kBgr24));
    EXPECT_NE(expected.stop, ParallelStop::kEndOfStream) << what;
    for (int threads : kThreadCounts) {
      EXPECT_EQ(DecodeWithThreads(bytes, Options(OutputFormat::kBgr24), threads), expected)
          << what << ", " << threads << " threads";
    }
  }
}

// A Decoder's planes start as zeros, so the delta and repeat pictures
// before the first intra picture predict from zero planes.
TEST_F(ThreadedDecode, StreamStartingWithDeltaPictures) {
  for (const EncodedClip& clip : moving_) {
    const auto first_delta = std::find(clip.types.begin(), clip.types.end(), PictureType::kDelta);
    ASSERT_NE(first_delta, clip.types.end());
    const size_t from = clip.offsets[size_t(first_delta - clip.types.begin())];
    const std::span<const uint8_t> bytes = std::span<const uint8_t>(clip.bytes).subspan(from);
    ExpectSameOnEveryThreadCount(bytes, Options(OutputFormat::kBgr24, true, true),
                                 "kind " + std::to_string(int(clip.geometry.kind)));
  }
}

// One intra picture followed by hundreds of repeat pictures that all read its
// planes, far more pictures than the workers may decode ahead.
TEST_F(ThreadedDecode, LongRunFromOneIntraPicture) {
  const EncodedClip& clip = clips_[0];
  std::vector<uint8_t> bytes(clip.bytes.begin(), clip.bytes.begin() + long(clip.offsets[1]));
  const std::vector<uint8_t> repeat = PictureHeaderBytes(
      0xA3, static_cast<uint8_t>(PictureType::kRepeat), clip.geometry.height, clip.geometry.width, 8, 0);
  for (int i = 0; i < 600; ++i) bytes.insert(bytes.end(), repeat.begin(), repeat.end());
  bytes.insert(bytes.end(), clip.bytes.begin(), clip.bytes.end());
  ExpectSameOnEveryThreadCount(bytes, Options(OutputFormat::kNone), "long run");
}

// A caller that goes on alone from a picture's restart point gets that
// picture's planes again.
TEST_F(ThreadedDecode, RestartPointsReproduceThePicture) {
  const EncodedClip& clip = clips_[1];
  const std::vector<uint8_t> bytes = WithFalseRunStart(clip, 30);
  const DecodeOptions o = Options(OutputFormat::kPacked);
  const Decoded in_order = DecodeInOrder(bytes, o);
  ParallelDecoder parallel(bytes, o, 3);
  ParallelPicture p;
  while (parallel.Next(p)) {
    ASSERT_LE(p.restart_index, p.index);
    const std::span<const uint8_t> from = std::span<const uint8_t>(bytes).subspan(p.restart_offset);
    EXPECT_TRUE(p.restart_offset == 0 || ReadPictureHeader(from).header.type == PictureType::kIntra);
    if (p.index % 7 != 0) continue;
    Decoded again = DecodeInOrder(from, o);
    ASSERT_GT(again.pictures.size(), p.index - p.restart_index);
    const std::string& line = again.pictures[p.index - p.restart_index];
    EXPECT_EQ(line.substr(line.find(' ')), in_order.pictures[p.index].substr(in_order.pictures[p.index].find(' ')))
        << "picture " << p.index;
  }
  EXPECT_EQ(parallel.end().stop, ParallelStop::kEndOfStream);
  EXPECT_EQ(parallel.end().pictures, 61u);
}

// Pictures smaller than 512 x 512 go to the workers in runs of neighbouring
// pictures worth about one such picture: a run holds intra pictures and the
// ones predicting from them. Far fewer jobs than pictures, and the pictures
// one Decoder gives. Pictures of 720 x 480 go one per job.
TEST_F(ThreadedDecode, SmallPicturesGoToTheWorkersInRuns) {
  const struct {
    EncodedClip clip;
    size_t most_jobs;  // on every thread count
  } cases[] = {
      {EncodeMovingCrop(StreamKind::kA1, 176, 144), 12},
      {EncodeMovingCrop(StreamKind::kA3, 96, 64), 4},
      {moving_[2], SIZE_MAX},
  };
  for (const auto& [clip, most_jobs] : cases) {
    const std::string what = std::to_string(clip.geometry.width) + "x" + std::to_string(clip.geometry.height);
    const DecodeOptions o = Options(OutputFormat::kBgr24);
    const Decoded expected = DecodeInOrder(clip.bytes, o);
    ASSERT_EQ(expected.pictures.size(), 30u) << what;
    for (int threads : kThreadCounts) {
      const Decoded got = DecodeWithThreads(clip.bytes, o, threads);
      EXPECT_EQ(got, expected) << what << ", " << threads << " threads";
      EXPECT_EQ(got.redecoded, 0u) << what << ", " << threads << " threads";
      if (most_jobs == SIZE_MAX) {
        EXPECT_GE(got.jobs, 30u) << what << ", " << threads << " threads";
      } else {
        EXPECT_LE(got.jobs, most_jobs) << what << ", " << threads << " threads";
      }
    }
  }
}

// A caller with no patience decodes every delta or repeat picture it finds
// a worker still decoding, as it would one whose worker was preempted: the
// pictures are the same, the worker's frame goes back when it is done, and
// none of them counts as redecoded. The workers stall before each such
// picture, so that the caller finds some still being decoded however fast
// the machine runs the two.
TEST_F(ThreadedDecode, CallerTakesOverLatePictures) {
  size_t taken_over = 0;
  for (const EncodedClip& clip : moving_) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), clip.bytes.begin(), clip.bytes.end());
    for (const DecodeOptions& o : {Options(OutputFormat::kNone), Options(OutputFormat::kBgr24, true)}) {
      const std::string what = "kind " + std::to_string(int(clip.geometry.kind));
      ParallelDecoder parallel(bytes, o, 2);
      ParallelDecoderTesting::SetPatience(parallel, 0);
      ParallelDecoderTesting::StallWorkers(parallel, std::chrono::milliseconds(2));
      std::vector<std::pair<ParallelPicture, std::vector<uint8_t>>> copies;
      ParallelPicture p;
      while (parallel.Next(p)) {
        const size_t luma = size_t(p.shown.luma_stride) * p.shown.padded_height, chroma = luma / 4;
        std::vector<uint8_t> copy(p.shown.y, p.shown.y + luma);
        copy.insert(copy.end(), p.shown.u, p.shown.u + chroma);
        copy.insert(copy.end(), p.shown.v, p.shown.v + chroma);
        copy.insert(copy.end(), p.output.begin(), p.output.end());
        copies.emplace_back(p, std::move(copy));
      }
      Decoded got;
      for (auto& [picture, copy] : copies) {
        PictureView& v = picture.shown;
        const size_t luma = size_t(v.luma_stride) * v.padded_height, chroma = luma / 4;
        v.y = copy.data();
        v.u = v.y + luma;
        v.v = v.u + chroma;
        got.pictures.push_back(Describe(picture.offset, picture.result, v, {v.v + chroma, picture.output.size()}));
      }
      got.stop = parallel.end().stop;
      got.end_offset = parallel.end().offset;
      got.reason = parallel.end().result.reason;
      EXPECT_EQ(got, DecodeInOrder(bytes, o)) << what;
      EXPECT_EQ(parallel.end().redecoded, 0u) << what;
      taken_over += ParallelDecoderTesting::TakenOver(parallel);
    }
  }
  EXPECT_GT(taken_over, 0u);
}

TEST_F(ThreadedDecode, CallerStopsEarly) {
  const EncodedClip& clip = clips_[2];
  size_t seen = 0;
  const ParallelEnd end = DecodeStreamInParallel(clip.bytes, Options(OutputFormat::kNone), 8,
                                                 [&](const ParallelPicture&) { return ++seen < 30; });
  EXPECT_EQ(end.stop, ParallelStop::kCaller);
  EXPECT_EQ(end.pictures, 30u);
  EXPECT_EQ(end.offset, clip.offsets[30]);
}

// 20,000 repeat pictures of 16 x 16: a job takes a thousand of them, and
// the caller takes the decoded ones a run at a time.
TEST(ThreadedDecodeRuns, TinyRepeatPictures) {
  const std::vector<uint8_t> repeat =
      PictureHeaderBytes(0xA1, static_cast<uint8_t>(PictureType::kRepeat), 16, 16, 50, 0);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 20000; ++i) stream.insert(stream.end(), repeat.begin(), repeat.end());
  const Decoded expected = DecodeInOrder(stream, Options(OutputFormat::kBgr24));
  ASSERT_EQ(expected.pictures.size(), 20000u);
  for (int threads : kThreadCounts) {
    const Decoded got = DecodeWithThreads(stream, Options(OutputFormat::kBgr24), threads);
    EXPECT_EQ(got, expected) << threads << " threads";
    EXPECT_LE(got.jobs, 40u) << threads << " threads";
  }
}

TEST(ThreadedDecodeEnds, StreamsWithNoPictureToHandOut) {
  const std::vector<uint8_t> empty;
  const std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::vector<uint8_t> no_size = PictureHeaderBytes(0xA3, 0xA2, 0, 16, 8, 0);
  std::vector<uint8_t> too_large = PictureHeaderBytes(0xA3, 0xA2, 16, 9000, 8, 0);
  const struct {
    const std::vector<uint8_t>& bytes;
    ParallelStop stop;
    Reason reason;
  } cases[] = {
      {empty, ParallelStop::kEndOfStream, Reason::kNone},
      {junk, ParallelStop::kNotDecoded, Reason::kMarker},
      {no_size, ParallelStop::kOtherSize, Reason::kNone},
      {too_large, ParallelStop::kNotDecoded, Reason::kPictureTooLarge},
  };
  for (const auto& c : cases) {
    ParallelDecoder decoder(c.bytes, Options(OutputFormat::kBgr24), 2);
    ParallelPicture p;
    EXPECT_FALSE(decoder.Next(p));
    EXPECT_EQ(decoder.end().stop, c.stop);
    EXPECT_EQ(decoder.end().result.reason, c.reason);
    EXPECT_EQ(decoder.end().pictures, 0u);
    EXPECT_EQ(decoder.end().offset, 0u);
  }
}

// Sixteen repeat pictures of 4096 x 4096 (24 MiB of planes and 48 MiB of
// BGR each) on eight threads with a 160 MiB budget: one picture is decoded
// ahead on one thread, where a window of four per thread would hold 32
// frames (2.3 GiB). Measured in a child process, whose peak resident memory
// the kernel keeps apart from the test program's.
TEST(ParallelMemory, FramesInFlightStayWithinTheBudget) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory and quarantine are not the decoder's";
  const std::vector<uint8_t> header = {0xA1, 0xA1, 0xA1, 0xA2, 0x10, 0x00, 0x10, 0x00, 50, 0};
  std::vector<uint8_t> stream;
  for (int i = 0; i < 16; ++i) stream.insert(stream.end(), header.begin(), header.end());
  constexpr size_t kBudget = size_t{160} << 20;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Settings settings;
    settings.memory_budget = kBudget;
    DecodeOptions options;
    options.output = OutputFormat::kBgr24;
    size_t pictures = 0;
    DecodeStreamInParallel(stream, options, 8, [&](const ParallelPicture&) { return ++pictures > 0; }, settings);
    _exit(pictures == 16 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not every picture was decoded";
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(size_t(usage.ru_maxrss) * 1024, kBudget) << usage.ru_maxrss << " KiB";
}

}  // namespace
}  // namespace zelk::test
