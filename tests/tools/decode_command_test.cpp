// zelk decode as a program: conformance outputs, Y4M, PNG, standard
// input/output, damage, exit codes.
#include <gtest/gtest.h>
#if ZELK_HAVE_PNG
#include <png.h>
#endif

#include <cstring>

#include "tests/support/test_support.h"
#include "tests/tools/tool_test_support.h"
#include "tools/picture_writers.h"

namespace zelk::test {
namespace {

// Runs the zelk program through a shell, each test in a folder from FreshDir, and checks the files
// it writes, its error text and its exit code. The parameterised suite decodes each conformance
// stream and compares the result, picture by picture, with the listed MD5s, a Y4M rebuilt from
// packed bytes, or what ffprobe reads. The later tests use single streams, damaged or joined
// copies and hand-built headers, and expect 0 for a clean run, 1 for a file that cannot be opened,
// 2 for bad arguments, 3 for concealed pictures and 4 for unusable input. Only the frame rate
// table calls the parser directly.
std::string Flags(const ConformanceStream& s, bool with_watermark = true) {
  std::string f;
  if (s.deblock) f += " --deblock";
  if (s.watermark && with_watermark) f += " --watermark";
  return f;
}

// Packed 4:2:2 stores two pixels in four bytes, so an odd width rounds up to a whole pair: 49 x 33
// gives 25 pairs, 100 bytes a row and 3300 bytes a picture.
size_t PackedFrameBytes(const ConformanceStream& s) {
  return 4 * ((size_t(s.width) + 1) / 2) * s.height;
}

// Output bytes per picture in the stream's own output layout.
size_t FrameBytes(const ConformanceStream& s) {
  // BGR rows have no padding here: 49 x 33 takes 3 * 49 * 33 = 4851 bytes.
  return s.rgb ? 3 * size_t(s.width) * s.height : PackedFrameBytes(s);
}

// Digests each whole picture of a raw output file in order. `frame` must not be zero, or the loop
// would never advance.
std::vector<std::string> FrameMd5s(const std::vector<uint8_t>& bytes, size_t frame) {
  std::vector<std::string> md5s;
  // A short tail is dropped without notice: 10 bytes with a frame of 4 give two digests. Tests
  // that care about the exact length compare the size as well.
  for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
    md5s.push_back(Md5Hex({{bytes.data() + at, frame}}));
  }
  return md5s;
}

// In stream order, so that the result compares directly with what FrameMd5s returns.
std::vector<std::string> ListedMd5s(const ConformanceStream& s) {
  std::vector<std::string> md5s;
  for (const auto& p : s.pictures) md5s.push_back(p.output_md5);
  return md5s;
}

class DecodeConformance : public ::testing::TestWithParam<ConformanceStream> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the bodies below need no check of
  // their own.
  void SetUp() override { ZELK_SKIP_WITHOUT_SHARED(); }
};

TEST_P(DecodeConformance, RawOutputHasListedMd5s) {
  const ConformanceStream& s = GetParam();
  const fs::path dir = FreshDir();
  // The format has to follow the stream's own layout, and the flags its listed settings, because
  // the MD5s were taken over exactly that output. The quotes keep a path with spaces in one piece
  // in the shell.
  const RunResult r = RunZelk("decode '" + s.path.string() + "' --format " +
                                  (s.rgb ? "bgr24" : "packed") + Flags(s) + " -o out.raw",
                              dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // quiet on a clean file
  const std::vector<uint8_t> out = ReadBytes(dir / "out.raw");
  // Checked apart from the digests, since FrameMd5s would not show a partial picture at the end.
  EXPECT_EQ(out.size(), s.pictures.size() * FrameBytes(s));
  EXPECT_EQ(FrameMd5s(out, FrameBytes(s)), ListedMd5s(s));
}

// Y4M planes of one picture from its packed output: packed 4:2:2 holds every
// luma sample of the picture and every chroma sample of its 4:2:0 planes
// (rows i and i + 1 share chroma row i / 2).
std::vector<uint8_t> PlanesFromPacked(const uint8_t* p, bool uyvy, int w, int h) {
  // Chroma sizes round up: 49 x 33 has chroma planes of 25 x 17.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t row = 4 * size_t(cw);
  // Byte positions inside a four-byte group: U Y V Y when `uyvy` is set, Y U Y V otherwise.
  const int y0 = uyvy ? 1 : 0, u = uyvy ? 0 : 1, y1 = uyvy ? 3 : 2, v = uyvy ? 2 : 3;
  std::vector<uint8_t> planes;
  for (int i = 0; i < h; ++i) {
    // Column j lies in group j / 2, and its parity picks the first or second luma byte. With
    // `uyvy`, column 5 is byte 4 * 2 + 3 = 11 of the row. For an odd width the last group's second
    // luma byte is never read.
    for (int j = 0; j < w; ++j) planes.push_back(p[i * row + 4 * (j / 2) + (j % 2 ? y1 : y0)]);
  }
  // The whole U plane comes before the V plane, as in Y4M.
  for (int c : {u, v}) {
    for (int i = 0; i < ch; ++i) {
      // Taking the even rows is enough. With 33 rows, the last chroma row, 16, reads packed row
      // 32, which still exists.
      for (int j = 0; j < cw; ++j) planes.push_back(p[2 * i * row + 4 * j + c]);
    }
  }
  return planes;
}

// Returns the plane bytes of all pictures joined together, without the stream header and the frame
// markers, and sets `frames` to the number of markers. Without a marker the payload is empty and
// the count 0.
std::vector<uint8_t> Y4mPayload(const std::vector<uint8_t>& y4m, size_t& frames) {
  const std::string text(y4m.begin(), y4m.end());
  std::vector<uint8_t> payload;
  frames = 0;
  // Pictures are found by their marker and not by a computed size, which holds as long as no plane
  // data contains these six bytes.
  for (size_t at = text.find("FRAME\n"); at != std::string::npos;) {
    ++frames;
    // Six is the length of "FRAME\n", so the payload starts just behind the marker.
    const size_t start = at + 6;
    const size_t next = text.find("FRAME\n", start);
    payload.insert(payload.end(), y4m.begin() + long(start),
                   next == std::string::npos ? y4m.end() : y4m.begin() + long(next));
    at = next;
  }
  return payload;
}

TEST_P(DecodeConformance, Y4mHoldsTheShownPlanes) {
  const ConformanceStream& s = GetParam();
  const fs::path dir = FreshDir();
  // The mark is left out of both runs: Y4M output refuses the option, and the packed run must show
  // the same pictures to be comparable.
  const std::string flags = Flags(s, false);
  ASSERT_EQ(RunZelk("decode '" + s.path.string() + "'" + flags + " -o out.y4m", dir).exit_code, 0);
  ASSERT_EQ(RunZelk("decode '" + s.path.string() + "'" + flags + " -f packed -o out.raw", dir).exit_code, 0);
  const std::vector<uint8_t> y4m = ReadBytes(dir / "out.y4m");
  const std::string header = "YUV4MPEG2 W" + std::to_string(s.width) + " H" +
                             std::to_string(s.height) + " F25:1 ";
  ASSERT_EQ(std::string(y4m.begin(), y4m.begin() + long(header.size())), header);
  const std::vector<uint8_t> stream = ReadFile(s.path.string());
  size_t frames = 0;
  const std::vector<uint8_t> payload = Y4mPayload(y4m, frames);
  // Has to stop the test on a mismatch, because `frames` divides the payload size and indexes the
  // picture list below.
  ASSERT_EQ(frames, s.pictures.size());
  const std::vector<uint8_t> packed = ReadBytes(dir / "out.raw");
  const size_t y4m_frame = payload.size() / frames;
  for (size_t f = 0; f < frames; ++f) {
    // A layout byte above 1 converts nothing: the packed output keeps the
    // previous picture, while the planes move on.
    const uint8_t layout = stream[s.pictures[f].offset + 9];
    if (layout > 1) continue;
    // Packed and Y4M pictures differ in size, so each file is stepped through with its own frame
    // length.
    const auto want = PlanesFromPacked(packed.data() + f * PackedFrameBytes(s), layout == 1, s.width,
                                       s.height);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), payload.begin() + long(f * y4m_frame)))
        << "picture " << f;
  }
}

// An independent reader confirms size, pixel format and picture count. The -count_frames option
// makes ffprobe decode the stream to fill nb_read_frames, as a Y4M header carries no count.
TEST_P(DecodeConformance, FfprobeReadsTheY4m) {
  if (!HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  const ConformanceStream& s = GetParam();
  const fs::path dir = FreshDir();
  const RunResult r = RunShell(
      "zelk decode '" + s.path.string() + "'" + Flags(s, false) +
          " -o - | ffprobe -v error -count_frames -select_streams v:0 -show_entries "
          "stream=width,height,pix_fmt,nb_read_frames -of csv=p=0 -",
      dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(s.width) + "," + std::to_string(s.height) + ",yuv420p," +
                       std::to_string(s.pictures.size()) + "\n");
}

// Names each instance after its stream file, so a failure tells which stream broke. GoogleTest
// needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, DecodeConformance, ::testing::ValuesIn(ConformanceStreams()),
                         [](const auto& info) { return ConformanceTestName(info.param.path); });

TEST(Decode, StandardInputToStandardOutputMatchesFiles) {
  ZELK_SKIP_WITHOUT_SHARED();
  const ConformanceStream s = ConformanceStreamNamed("v06");
  const fs::path dir = FreshDir();
  ASSERT_EQ(RunZelk("decode '" + s.path.string() + "' -f packed -o file.raw", dir).exit_code, 0);
  // Feeding the stream through cat makes standard input a pipe, which cannot be seeked, unlike the
  // file in the first run.
  ASSERT_EQ(RunShell("cat '" + s.path.string() + "' | zelk decode - -f packed -o - > piped.raw", dir)
                .exit_code,
            0);
  EXPECT_TRUE(ReadBytes(dir / "file.raw") == ReadBytes(dir / "piped.raw"));
}

TEST(Decode, StartAndFramesPickPictures) {
  ZELK_SKIP_WITHOUT_SHARED();
  const ConformanceStream s = ConformanceStreamNamed("v06");
  const fs::path dir = FreshDir();
  // Counting starts at zero: --start 3 --frames 4 writes pictures 3, 4, 5 and 6, the range [3, 7)
  // of the list. Their digests are those of a full decode, so starting late must not change the
  // pictures.
  ASSERT_EQ(RunZelk("decode '" + s.path.string() + "' -f packed --start 3 --frames 4 -o out.raw", dir)
                .exit_code,
            0);
  const auto listed = ListedMd5s(s);
  EXPECT_EQ(FrameMd5s(ReadBytes(dir / "out.raw"), FrameBytes(s)),
            std::vector<std::string>(listed.begin() + 3, listed.begin() + 7));
}

// A forced byte order turns the pictures of the other order around.
TEST(Decode, ForcedPackedOrderSwapsBytePairs) {
  ZELK_SKIP_WITHOUT_SHARED();
  const ConformanceStream s = ConformanceStreamNamed("v06");
  const fs::path dir = FreshDir();
  ASSERT_EQ(RunZelk("decode '" + s.path.string() + "' -f packed -o packed.raw", dir).exit_code, 0);
  // No -f here: the .uyvy ending alone selects the forced order.
  ASSERT_EQ(RunZelk("decode '" + s.path.string() + "' -o all.uyvy", dir).exit_code, 0);
  const std::vector<uint8_t> stream = ReadFile(s.path.string());
  const std::vector<uint8_t> packed = ReadBytes(dir / "packed.raw");
  std::vector<uint8_t> want = packed;
  const size_t frame = FrameBytes(s);
  for (size_t f = 0; f < s.pictures.size(); ++f) {
    // Only layout 0 pictures need turning; the others are expected unchanged.
    if (stream[s.pictures[f].offset + 9] != 0) continue;
    // Swapping the bytes of each pair turns Y U Y V into U Y V Y, so a group 10 20 30 40 becomes
    // 20 10 40 30.
    for (size_t i = f * frame; i < (f + 1) * frame; i += 2) std::swap(want[i], want[i + 1]);
  }
  EXPECT_TRUE(ReadBytes(dir / "all.uyvy") == want);
}

#if ZELK_HAVE_PNG
// Reads a PNG back into the row order of the tool's BGR output, so that its bytes can be digested
// against the list. On a file that cannot be opened it returns nothing and leaves `width` and
// `height` alone, so the caller's zeros fail the size checks.
std::vector<uint8_t> ReadPngAsBottomUpBgr(const fs::path& path, int& width, int& height) {
  png_image image;
  // libpng's simplified interface wants the structure zeroed, with the version set, before the
  // first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_BGR;
  width = int(image.width);
  height = int(image.height);
  std::vector<uint8_t> bgr(PNG_IMAGE_SIZE(image));
  // A negative stride makes libpng store the rows bottom-up: the last picture row comes first in
  // the buffer. The stride is exactly three bytes per pixel, so odd widths get no padding.
  png_image_finish_read(&image, nullptr, bgr.data(), -png_int_32(3 * image.width), nullptr);
  return bgr;
}

TEST(Decode, PngFilesHoldTheBgrOutput) {
  ZELK_SKIP_WITHOUT_SHARED();
  const ConformanceStream s = ConformanceStreamNamed("v07");  // odd size, RGB, deblocked
  const fs::path dir = FreshDir();
  ASSERT_EQ(RunZelk("decode '" + s.path.string() + "' --deblock --frames 3 -o f_%03d.png", dir).exit_code, 0);
  const auto listed = ListedMd5s(s);
  for (int i = 0; i < 3; ++i) {
    int w = 0, h = 0;
    // The name is built by hand to match %03d, which works for a single-digit index.
    const auto bgr = ReadPngAsBottomUpBgr(dir / ("f_00" + std::to_string(i) + ".png"), w, h);
    EXPECT_EQ(w, s.width);
    EXPECT_EQ(h, s.height);
    EXPECT_EQ(Md5Hex({{bgr.data(), bgr.size()}}), listed[i]);
  }
  // Numbering starts at 000, so three pictures end at f_002.png and a fourth file would mean that
  // --frames was ignored.
  EXPECT_FALSE(fs::exists(dir / "f_003.png"));
}
#else
TEST(Decode, PngOutputSaysTheToolWasBuiltWithoutIt) {
  ZELK_SKIP_WITHOUT_SHARED();
  const ConformanceStream s = ConformanceStreamNamed("v07");
  const fs::path dir = FreshDir();
  // One picture only, so that the refusal cannot come from the rule that several PNGs need a
  // pattern.
  const RunResult r = RunZelk("decode '" + s.path.string() + "' --frames 1 -o f.png", dir);
  EXPECT_EQ(r.exit_code, 2);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(r.err.rfind(std::string("zelk decode: ") + tool::kNoPngSupport, 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(dir / "f.png"));
}
#endif

// Bit data of picture `k` overwritten with ones: the decoder reports it
// damaged.
fs::path DamagedCopy(const ConformanceStream& s, size_t k, const fs::path& dir) {
  std::vector<uint8_t> bytes = ReadFile(s.path.string());
  const auto& p = s.pictures[k];
  // Starting at byte 12 leaves the ten-byte header intact, and stopping at the picture's own end
  // leaves the next header in place. The file keeps its length, so the listed offsets stay valid.
  // The picture must be at least 12 bytes long.
  std::fill(bytes.begin() + long(p.offset + 12), bytes.begin() + long(p.offset + p.bytes), 0xFF);
  WriteBytes(dir / "damaged.zelk", bytes);
  return dir / "damaged.zelk";
}

TEST(Decode, DamagedPictureIsConcealedByTheLastOne) {
  ZELK_SKIP_WITHOUT_SHARED();
  const ConformanceStream s = ConformanceStreamNamed("v03");  // picture 7 is a delta picture
  const fs::path dir = FreshDir();
  DamagedCopy(s, 7, dir);
  const RunResult r = RunZelk("decode damaged.zelk -f bgr24 -o out.bgr", dir);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("19 decoded, 1 concealed, 0 skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("concealed picture 7 at byte " + std::to_string(s.pictures[7].offset)),
            std::string::npos)
      << r.err;
  const std::vector<uint8_t> out = ReadBytes(dir / "out.bgr");
  // A concealed picture still takes its place in the output, so all 20 are there. The test stops
  // here otherwise, as the digests are indexed next.
  ASSERT_EQ(out.size(), 20 * FrameBytes(s));
  const auto md5s = FrameMd5s(out, FrameBytes(s));
  EXPECT_EQ(md5s[7], md5s[6]);
  const auto listed = ListedMd5s(s);
  // Only the pictures before the damage are held to the list, since later ones may build on the
  // concealed picture.
  EXPECT_EQ(std::vector<std::string>(md5s.begin(), md5s.begin() + 7),
            std::vector<std::string>(listed.begin(), listed.begin() + 7));
}

TEST(Decode, TruncatedFileKeepsOnePicturePerHeader) {
  ZELK_SKIP_WITHOUT_SHARED();
  const ConformanceStream s = ConformanceStreamNamed("v06");
  const fs::path dir = FreshDir();
  std::vector<uint8_t> bytes = ReadFile(s.path.string());
  // Pictures 0 to 11 stay whole, and picture 12 keeps its header and the start of its data. That
  // gives 12 decoded and 1 concealed, so 13 frames in the Y4M.
  bytes.resize(s.pictures[12].offset + 100);
  WriteBytes(dir / "cut.zelk", bytes);
  const RunResult r = RunZelk("decode cut.zelk -o out.y4m", dir);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("12 decoded, 1 concealed"), std::string::npos) << r.err;
  size_t frames = 0;
  Y4mPayload(ReadBytes(dir / "out.y4m"), frames);
  EXPECT_EQ(frames, 13u);
}

// The first picture's size holds for the whole output; pictures of another
// size are concealed.
TEST(Decode, SizeChangeMidStreamKeepsTheFirstSize) {
  ZELK_SKIP_WITHOUT_SHARED();
  const ConformanceStream first = ConformanceStreamNamed("v03"), second = ConformanceStreamNamed("v11");
  const fs::path dir = FreshDir();
  std::vector<uint8_t> bytes = ReadFile(first.path.string());
  const std::vector<uint8_t> more = ReadFile(second.path.string());
  bytes.insert(bytes.end(), more.begin(), more.end());
  WriteBytes(dir / "joined.zelk", bytes);
  const RunResult r = RunZelk("decode joined.zelk -f bgr24 -o out.bgr", dir);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("20 decoded, 20 concealed, 0 skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(other geometry: A0 49x33)"), std::string::npos) << r.err;
  const std::vector<uint8_t> out = ReadBytes(dir / "out.bgr");
  // All 40 pictures have the first stream's size, including the 20 whose headers say 49 x 33.
  ASSERT_EQ(out.size(), 40 * FrameBytes(first));
  const auto md5s = FrameMd5s(out, FrameBytes(first));
  // The second stream adds nothing visible: the output still ends on the last picture of the first
  // one.
  EXPECT_EQ(md5s.back(), ListedMd5s(first).back());
}

TEST(Decode, UnusableInputWritesNothing) {
  const fs::path dir = FreshDir();
  std::vector<uint8_t> noise(50000);
  // Computed, not random, so every run sees the same bytes.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 2654435761u >> 13);
  WriteBytes(dir / "noise.zelk", noise);
  WriteBytes(dir / "empty.zelk", {});
  for (const char* name : {"noise.zelk", "empty.zelk"}) {
    SCOPED_TRACE(name);
    const RunResult r = RunZelk(std::string("decode ") + name + " -o out.y4m", dir);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The output file must not even be created when no picture can be decoded.
    EXPECT_FALSE(fs::exists(dir / "out.y4m"));
  }
}

TEST(Decode, BadCommandLinesGiveOneLineAndStatus) {
  ZELK_SKIP_WITHOUT_SHARED();
  const ConformanceStream s = ConformanceStreamNamed("v06");
  const std::string in = "'" + s.path.string() + "'";
  // Each entry is the command line after "decode" and the status it must end with: 2 when the
  // arguments are refused, 1 when they are fine but a file cannot be opened.
  const struct {
    std::string args;
    int exit_code;
  } cases[] = {
      {in + " --deblock=1 -o out.y4m", 2},         // a value for a flag
      {"-o out.y4m", 2},                           // no input
      {in + " -o out.y4m --bogus", 2},             // unknown option
      {in + " -o out.y4m --watermark", 2},         // no mark in Y4M
      {in + " -o frame.png", 2},                   // several PNGs need a pattern
      {in + " -o out.raw --format nv12", 2},       // unknown format
      {in + " -o out.y4m --frames x", 2},          // not a number
      {in + " -o out.y4m --rate 0", 2},            // no rate
      {in + " -o out.y4m --memory-budget 1T", 2},  // no such unit
      {"missing.zelk -o out.y4m", 1},              // unreadable input
      {in + " -o no/such/dir/out.y4m", 1},         // unwritable output
  };
  const fs::path dir = FreshDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = RunZelk("decode " + c.args, dir);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Together with the line count this fixes the form of a refusal: a single line that starts
    // with the program and command.
    EXPECT_EQ(r.err.rfind("zelk decode: ", 0), 0u) << r.err;
  }
}

TEST(FrameRate, DecimalsNamesAndFractions) {
  // Decimals are reduced, so 7.5 is 75/10 and becomes 15/2, and 12.50 becomes 25/2. The broadcast
  // rates are the exception: 29.97 gives 30000/1001 and not 2997/100.
  const struct {
    const char* text;
    int numerator, denominator;  // 0: refused
  } cases[] = {
      {"25", 25, 1},           {"7.5", 15, 2},       {"29.97", 30000, 1001}, {"23.976", 24000, 1001},
      {"59.94", 60000, 1001},  {"12.50", 25, 2},     {"30000/1001", 30000, 1001},
      {"ntsc", 30000, 1001},   {"pal", 25, 1},       {"film", 24, 1},        {"ntsc-film", 24000, 1001},
      {"0", 0, 0},             {"0.0", 0, 0},        {"7.", 0, 0},           {".5", 0, 0},
      {"-25", 0, 0},           {"25/0", 0, 0},       {"2e1", 0, 0},          {"secam", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto rate = tool::ParseFrameRate(c.text);
    // A numerator of 0 in the table doubles as the mark for text that must be refused.
    ASSERT_EQ(rate.has_value(), c.numerator != 0);
    if (rate) {
      EXPECT_EQ(rate->numerator, c.numerator);
      EXPECT_EQ(rate->denominator, c.denominator);
    }
  }
}

TEST(Decode, RateReachesTheY4mHeader) {
  ZELK_SKIP_WITHOUT_SHARED();
  const ConformanceStream s = ConformanceStreamNamed("v06");
  // The header lies within the first 40 bytes, so head keeps the captured text free of picture
  // data.
  const RunResult r = RunZelk("decode '" + s.path.string() + "' --frames 1 --rate 29.97 -o - | head -c 40", FreshDir());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The spaces on both sides make sure that the whole field matches, not the start of a longer
  // number.
  EXPECT_NE(r.out.find(" F30000:1001 "), std::string::npos) << r.out;
}

// Eight 10-byte repeat pictures that claim 8192 x 8192 each (96 MiB of
// planes, 192 MiB of BGR) on eight threads: the default budget of 1 GiB
// keeps them to one in flight, where four per thread held them all (over
// 2 GiB). GNU time reports the peak in KiB.
TEST(Decode, HugeRepeatPicturesStayWithinTheMemoryBudget) {
  if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "GNU time (/usr/bin/time) is not installed";
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory and quarantine are not the tool's";
  const fs::path dir = FreshDir();
  // The sizes are stored high byte first: 0x20 0x00 is 0x2000, or 8192, for both dimensions.
  // Nothing follows the ten bytes, so a tiny file asks for huge pictures.
  const std::vector<uint8_t> header = {0xA1, 0xA1, 0xA1, 0xA2, 0x20, 0x00, 0x20, 0x00, 50, 0};
  std::vector<uint8_t> stream;
  for (int i = 0; i < 8; ++i) stream.insert(stream.end(), header.begin(), header.end());
  WriteBytes(dir / "huge.zelk", stream);
  // The time program writes its figure to peak.txt, which keeps it out of the error text, and wc
  // counts the output without storing it.
  const RunResult r =
      RunShell("/usr/bin/time -f %M -o peak.txt zelk decode huge.zelk --format bgr24 --threads 8 -o - | wc -c", dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Eight pictures make 1,610,612,736 bytes, more than the 1 GiB allowed below, so the tool cannot
  // pass by holding its whole output. The ull suffix keeps the product from being computed in int.
  EXPECT_EQ(std::stoull(r.out), 8ull * 8192 * 8192 * 3);
  EXPECT_LT(PeakKib(dir / "peak.txt"), 1024 * 1024);
}

// A million 11-byte pictures that run on into the next header, after one
// decoded picture: the summary counts them all and prints ten, and the
// program keeps no line per picture (those took 200 MB here; GNU time
// reports the peak in KiB).
TEST(Decode, ManyLostPicturesKeepOnlyTheLinesPrinted) {
  if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "GNU time (/usr/bin/time) is not installed";
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory and quarantine are not the tool's";
  const fs::path dir = FreshDir();
  WriteBytes(dir / "clip.y4m", TinyY4m(1));
  ASSERT_EQ(RunZelk("encode clip.y4m -o clip.zelk", dir).exit_code, 0);
  std::vector<uint8_t> stream = ReadBytes(dir / "clip.zelk");
  // A ten-byte header for 16 x 32 samples and a single data byte, too little for the picture.
  const std::vector<uint8_t> lost = {0xA3, 0xA3, 0xA3, 0xA0, 0x00, 0x10, 0x00, 0x20, 3, 0, 0xFF};
  for (int i = 0; i < 1000000; ++i) stream.insert(stream.end(), lost.begin(), lost.end());
  WriteBytes(dir / "lost.zelk", stream);
  const RunResult r = RunShell("/usr/bin/time -f %M -o peak.txt zelk decode lost.zelk -o /dev/null", dir);
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find(": 1 decoded, 1000000 concealed, 0 skipped byte ranges\n"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 12) << r.err;  // the counts, ten lines, the rest
  EXPECT_NE(r.err.find("... and 999990 more\n"), std::string::npos) << r.err;
  // The limit is 100 MiB in KiB. The stream itself is about 11 MB, which leaves room for the input
  // but not for a stored line per picture.
  EXPECT_LT(PeakKib(dir / "peak.txt"), 100 * 1024);
}

TEST(Decode, HelpListsEveryOption) {
  const RunResult r = RunZelk("decode --help", FreshDir());
  EXPECT_EQ(r.exit_code, 0);
  // Looks for each text anywhere in the help, so its wording and order may change freely.
  for (const char* option : {"-o", "--format", "--deblock", "--watermark", "--start", "--frames",
                             "--rate", "--threads", "--memory-budget", "example"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace zelk::test
