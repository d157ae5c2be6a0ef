// zelk encode as a user meets it: a good clip gives a stream the decoder
// reads to the end; unreadable input gives an error and leaves no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/commands.h"
#include "tools/y4m_reader.h"
#include "zelk/decoder.h"
#include "zelk/encoder.h"

namespace zelk::tool {
namespace {

namespace fs = std::filesystem;

class EncodeCommand : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelk-encode-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ZELK_SKIP_WITHOUT_SHARED();
  }
  void TearDown() override { fs::remove_all(dir_); }

  int Run(std::vector<std::string> args) {
    std::string name = "encode";
    std::vector<char*> argv = {name.data()};
    for (std::string& a : args) argv.push_back(a.data());
    return RunEncode(static_cast<int>(argv.size()), argv.data());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  size_t FilesInDir() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

// The first pictures of the tree clip as a Y4M stream.
std::string TreeClip(int pictures) {
  const std::vector<uint8_t> all = test::ReadFile(std::string(ZELK_SHARED_DIR) + "/media/tree-320x240.y4m");
  const std::string text(all.begin(), all.end());
  const size_t header = text.find('\n') + 1;
  const size_t picture = 6 + 320 * 240 * 3 / 2;
  return text.substr(0, header + pictures * picture);
}

TEST_F(EncodeCommand, WritesAStreamTheDecoderReadsToTheEnd) {
  const std::string in = Write("in.y4m", TreeClip(4));
  for (const char* kind : {"a1", "a3", "a0"}) {
    const std::string out = Path(std::string("out-") + kind + ".zelk");
    ASSERT_EQ(Run({in, "-o", out, "-k", kind, "-i", "2", "-l", "1", "--quiet"}), 0);
    const std::vector<uint8_t> stream = test::ReadFile(out);
    Decoder decoder;
    size_t offset = 0, pictures = 0;
    while (offset < stream.size()) {
      const DecodeResult r = decoder.Decode(std::span(stream).subspan(offset), {false, false, OutputFormat::kNone});
      ASSERT_TRUE(r.ok()) << kind << " picture " << pictures << ": " << ReasonName(r.reason);
      EXPECT_EQ(r.header.output_layout, 1);
      offset += r.bytes;
      ++pictures;
    }
    EXPECT_EQ(pictures, 4u) << kind;
  }
}

// With a bit rate, a file is planned in passes over its pictures before it
// is encoded from where they start: the stream is the one the library's
// planner and encoder give for the same pictures.
TEST_F(EncodeCommand, BitRateOnAFileEncodesThePlannedStream) {
  const std::string in = Write("in.y4m", TreeClip(12));
  const std::string out = Path("out.zelk");
  ASSERT_EQ(Run({in, "-o", out, "-k", "a3", "-b", "300k", "--quiet"}), 0);

  std::FILE* file = std::fopen(in.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  Y4mReader reader(file);
  ASSERT_TRUE(reader.ReadHeader());
  const Y4mFormat f = reader.format();
  const size_t luma = static_cast<size_t>(f.width) * f.height;
  const size_t chroma = static_cast<size_t>(f.chroma_width()) * f.chroma_height();
  std::vector<std::vector<uint8_t>> pictures;  // the reader's planes, back to back
  while (reader.ReadFrame() == Y4mReader::Result::kFrame) pictures.emplace_back(reader.y(), reader.y() + luma + 2 * chroma);
  std::fclose(file);
  ASSERT_EQ(pictures.size(), 12u);
  const auto input = [&](const std::vector<uint8_t>& p) {
    const uint8_t* u = p.data() + luma;
    return InputPicture{p.data(), u, u + chroma, f.width, f.chroma_width(), f.chroma_width()};
  };
  EncoderSettings s;
  s.kind = StreamKind::kA3;
  s.width = f.width;
  s.height = f.height;
  s.frame_rate = f.frame_rate();
  s.bit_rate = 300000;
  s.pictures = 12;
  RatePlanner planner(s);
  do {
    for (const auto& p : pictures) planner.Add(input(p));
  } while (planner.NextPass());
  Encoder encoder(s, planner.Plan());
  std::vector<uint8_t> expected;
  for (const auto& p : pictures) {
    const EncodedPicture e = encoder.Encode(input(p));
    expected.insert(expected.end(), e.bytes.begin(), e.bytes.end());
  }
  EXPECT_EQ(test::ReadFile(out), expected);
}

TEST_F(EncodeCommand, UnusableInputFailsAndLeavesNoFile) {
  const std::string clip = TreeClip(3);
  const struct {
    const char* name;
    std::string bytes;
  } kInputs[] = {
      {"cut-off frame", clip.substr(0, clip.size() - 1000)},
      {"4:2:2", "YUV4MPEG2 W16 H16 C422\nFRAME\n" + std::string(512, '\0')},
      {"not Y4M", "hello\n"},
      {"no pictures", "YUV4MPEG2 W16 H16\n"},
  };
  for (const auto& input : kInputs) {
    SCOPED_TRACE(input.name);
    const std::string in = Write("in.y4m", input.bytes);
    EXPECT_NE(Run({in, "-o", Path("out.zelk"), "--quiet"}), 0);
    EXPECT_FALSE(fs::exists(Path("out.zelk")));
    EXPECT_EQ(FilesInDir(), 1u) << "a temporary file was left behind";
  }
  EXPECT_NE(Run({Path("missing.y4m"), "-o", Path("out.zelk")}), 0);
  EXPECT_FALSE(fs::exists(Path("out.zelk")));
}

TEST_F(EncodeCommand, RefusesBadOptions) {
  const std::string in = Write("in.y4m", TreeClip(1));
  const std::vector<std::vector<std::string>> kBad = {
      {in, "-o", Path("o"), "--deblock=yes"},   // a value for a flag
      {in, "-o", Path("o"), "-k", "a2"},        // no such kind
      {in, "-o", Path("o"), "-q", "21"},        // quantiser out of range
      {in, "-o", Path("o"), "-k", "a1", "-q", "8"},  // quality scale out of range
      {in, "-o", Path("o"), "-b", "fast"},      // not a bit rate
      {in, "-o", Path("o"), "-l", "2"},         // no such layout
      {in, "-o", Path("o"), "--what"},          // unknown option
  };
  for (const auto& args : kBad) EXPECT_EQ(Run(args), 2) << args.back();
  EXPECT_FALSE(fs::exists(Path("o")));
}

}  // namespace
}  // namespace zelk::tool
