// Archives of many files: several inputs per run, outputs named after them,
// one failure not stopping the rest, the worst status, the report; and the
// progress line on a terminal.
#include <gtest/gtest.h>

#include "tests/tools/tool_test_support.h"
#include "tools/picture_writers.h"

namespace zelk::test {
namespace {

// a.zelk and b.zelk (4 and 3 pictures), noise.zelk (no picture at all).
fs::path DirWithStreams() {
  const fs::path dir = FreshDir();
  WriteBytes(dir / "a.y4m", TinyY4m(4));
  WriteBytes(dir / "b.y4m", TinyY4m(3));
  EXPECT_EQ(RunZelk("encode a.y4m -o a.zelk -Q --no-sidecar", dir).exit_code, 0);
  EXPECT_EQ(RunZelk("encode b.y4m -o b.zelk -Q --no-sidecar", dir).exit_code, 0);
  WriteBytes(dir / "noise.zelk", std::vector<uint8_t>(500, 0x33));
  return dir;
}

TEST(ManyFiles, DecodeGoesOnPastFailuresAndReportsEach) {
  const fs::path dir = DirWithStreams();
  // The two failing inputs stand between the good ones, so out/b.y4m can only appear if the run
  // goes on past both an unusable stream and a file that cannot be opened.
  const RunResult r = RunZelk("decode a.zelk noise.zelk missing.zelk b.zelk -O out --report r.json", dir);
  EXPECT_EQ(r.exit_code, 1);  // an unreadable input is worse than an unusable one
  EXPECT_NE(r.err.find("zelk decode: noise.zelk: no decodable picture"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zelk decode: missing.zelk: No such file or directory"), std::string::npos) << r.err;
  // A decode of a.zelk alone gives the reference: the run over many files must write the same
  // bytes for it.
  EXPECT_EQ(RunZelk("decode a.zelk -o a.y4m", dir).exit_code, 0);
  EXPECT_TRUE(ReadBytes(dir / "out" / "a.y4m") == ReadBytes(dir / "a.y4m"));
  EXPECT_TRUE(fs::exists(dir / "out" / "b.y4m"));
  // The report below still names out/noise.y4m as this input's output, although no such file is
  // left.
  EXPECT_FALSE(fs::exists(dir / "out" / "noise.y4m"));
  const std::string report = ReadText(dir / "r.json");
  // The first entry is a std::string through its concatenation, and a braced list in a range-for
  // needs one element type, hence the std::string around the other three. The entries for a.zelk
  // and noise.zelk are matched up to their closing brace, the last two only as far as their status
  // or result.
  for (const std::string& entry :
       {"{\"path\":\"a.zelk\",\"output\":\"out/a.y4m\",\"status\":0,\"result\":\"clean\",\"decoded\":4,\"concealed\":0,"
        "\"bytes\":" + std::to_string(fs::file_size(dir / "a.zelk")) + ",\"skipped\":[]}",
        std::string("{\"path\":\"noise.zelk\",\"output\":\"out/noise.y4m\",\"status\":4,\"result\":\"unusable\","
                    "\"decoded\":0,\"concealed\":0,\"bytes\":500,\"skipped\":[{\"offset\":0,\"bytes\":500}]}"),
        std::string("{\"path\":\"missing.zelk\",\"output\":\"out/missing.y4m\",\"status\":1,\"result\":\"error\""),
        std::string("{\"path\":\"b.zelk\",\"output\":\"out/b.y4m\",\"status\":0,")}) {
    EXPECT_NE(report.find(entry), std::string::npos) << entry << "\n" << report;
  }
  EXPECT_EQ(report.front(), '[');
  // Without the missing file the worst status is 4. With it the same run gave 1, so the worst
  // status is not simply the highest number.
  EXPECT_EQ(RunZelk("decode a.zelk noise.zelk -O out", dir).exit_code, 4);
}

TEST(ManyFiles, OutputsAreNamedAfterTheirInputs) {
  const fs::path dir = DirWithStreams();
  ASSERT_EQ(RunZelk("decode a.zelk b.zelk -O raw -f bgr24", dir).exit_code, 0);
  // The extension follows the format, .bgr for bgr24. 3 pictures of 32 x 16 pixels at 3 bytes each
  // make 4608 bytes.
  EXPECT_EQ(fs::file_size(dir / "raw" / "b.bgr"), 3u * 32 * 16 * 3);
  if (tool::kHavePng) {
    ASSERT_EQ(RunZelk("decode b.zelk -O png -f png", dir).exit_code, 0);
    // Numbers start at 0 and have five digits, so the last of the 3 pictures is 00002.
    EXPECT_TRUE(fs::exists(dir / "png" / "b_00002.png"));
  }
  // Each of these is a usage error (2): one -o for two inputs, -o together with -O, and one
  // timecode file for two inputs.
  for (const char* args : {"decode a.zelk b.zelk -o x.y4m", "decode a.zelk -o x.y4m -O out",
                           "decode a.zelk b.zelk -O out --timestamps t.txt"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(RunZelk(args, dir).exit_code, 2);
  }
}

TEST(ManyFiles, InfoListsEachInput) {
  const fs::path dir = DirWithStreams();
  const RunResult r = RunZelk("info a.zelk noise.zelk b.zelk --report r.json", dir);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.out.find("a.zelk:\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nb.zelk:\n"), std::string::npos);
  // This is the total of b.zelk; a sum over both streams would be 7. Being listed after noise.zelk
  // shows that info, too, goes on past a bad input.
  EXPECT_NE(r.out.find("total: 3 pictures"), std::string::npos) << r.out;
  EXPECT_NE(ReadText(dir / "r.json").find("{\"path\":\"noise.zelk\",\"status\":4,"), std::string::npos);
}

// script(1) gives the program a terminal; without one there is no progress.
TEST(ManyFiles, ProgressOnlyOnATerminal) {
  if (!HaveProgram("script")) GTEST_SKIP() << "script (util-linux) is not installed";
  const fs::path dir = DirWithStreams();
  // The terminal carries both output streams, so the progress line arrives in r.out, not r.err.
  // With -e, script returns the exit code of the command it ran. The bare name zelk resolves
  // through the PATH that RunShell sets.
  const RunResult r = RunShell("script -qec 'zelk decode a.zelk -o a.y4m' /dev/null", dir);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\rDecoded 1/~"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" fps - ETA "), std::string::npos) << r.out;
  // RunZelk sends the error stream to a file, so the same decode must print nothing there.
  EXPECT_EQ(RunZelk("decode a.zelk -o a.y4m", dir).err, "");
}

}  // namespace
}  // namespace zelk::test
