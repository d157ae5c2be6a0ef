// The program's command-line conventions, the same for every command: GNU
// option syntax, --version, help, one form of error message, no binary
// output on a terminal by accident.
#include <gtest/gtest.h>

#include "tests/tools/tool_test_support.h"

namespace zelk::test {
namespace {

// Makes a fresh folder with a four-frame clip.y4m and its encoded clip.zelk. A failed encode is
// recorded as a test failure, but the calling test still runs on.
fs::path DirWithClip() {
  const fs::path dir = FreshDir();
  WriteBytes(dir / "clip.y4m", TinyY4m(4));
  EXPECT_EQ(RunZelk("encode clip.y4m -o clip.zelk -Q", dir).exit_code, 0);
  return dir;
}

size_t Frames(const fs::path& y4m) {
  const std::vector<uint8_t> bytes = ReadBytes(y4m);
  const std::string text(bytes.begin(), bytes.end());
  size_t frames = 0;
  // A Y4M file puts the word FRAME before each frame's samples, so counting it counts frames. The
  // count covers the sample bytes too and relies on them not spelling the word.
  for (size_t at = text.find("FRAME"); at != std::string::npos; at = text.find("FRAME", at + 1)) ++frames;
  return frames;
}

TEST(CommandLine, GnuOptionSyntax) {
  const fs::path dir = DirWithClip();
  // A name that starts with a dash reads as options unless "--" comes before it.
  fs::copy_file(dir / "clip.zelk", dir / "-dash.zelk");
  const struct {
    const char* args;
    const char* output;
    size_t frames;
  } cases[] = {
      {"decode --frames=2 -oa.y4m clip.zelk", "a.y4m", 2},  // --opt=value, -ovalue
      {"decode -vo b.y4m clip.zelk --frames 3", "b.y4m", 3},  // bundled flags, options after operands
      {"decode -o c.y4m -- -dash.zelk", "c.y4m", 4},         // "--" ends the options
      {"decode --fra 1 clip.zelk --output=d.y4m", "d.y4m", 1},  // unambiguous abbreviation
  };
  // Each case writes a file of its own, so output left by an earlier case can't make a later one
  // pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = RunZelk(c.args, dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Frames(dir / c.output), c.frames);
  }
  // Two flags and an option with its value attached, all in one word: the 2 belongs to `n`.
  EXPECT_EQ(RunZelk("encode -dQn2 clip.y4m -o e.zelk", dir).exit_code, 0);
  EXPECT_EQ(RunZelk("info e.zelk", dir).out.find("total: 2 pictures"), RunZelk("info e.zelk", dir).out.rfind("total: 2 pictures"));
}

TEST(CommandLine, VersionAndHelp) {
  const fs::path dir = FreshDir();
  const RunResult top = RunZelk("--version", dir);
  EXPECT_EQ(top.exit_code, 0);
  EXPECT_EQ(top.out.rfind("zelk ", 0), 0u) << top.out;
  for (const std::string command : {"encode", "decode", "info", "watermark"}) {
    SCOPED_TRACE(command);
    const RunResult version = RunZelk(command + " --version", dir);
    EXPECT_EQ(version.exit_code, 0);
    // Dropping the first four characters, "zelk", leaves the space, the version and the newline:
    // "zelk X" must become "zelk decode X" for decode.
    EXPECT_EQ(version.out, "zelk " + command + top.out.substr(4));
    const RunResult help = RunZelk("help " + command, dir);
    EXPECT_EQ(help.exit_code, 0);
    // Both ways to ask for help must print the same text.
    EXPECT_EQ(help.out, RunZelk(command + " --help", dir).out);
    EXPECT_EQ(help.out.rfind("usage: zelk " + command, 0), 0u) << help.out;
  }
  // An unknown command ends with status 2, as the usage errors below do.
  EXPECT_EQ(RunZelk("help nosuch", dir).exit_code, 2);
}

// Usage errors and file errors, each one line: "zelk COMMAND: FILE: reason"
// where a file is at fault.
TEST(CommandLine, ErrorsInOneForm) {
  const fs::path dir = DirWithClip();
  // Stands in for a file, both as input and as output, in the cases below.
  fs::create_directory(dir / "folder");
  const struct {
    const char* args;
    // Status 1 goes with a file that can't be used, 2 with a wrong command line.
    int exit_code;
    const char* message;
  } cases[] = {
      {"decode folder -o out.y4m", 1, "zelk decode: folder: Is a directory"},
      {"info folder", 1, "zelk info: folder: Is a directory"},
      {"watermark folder", 1, "zelk watermark: folder: Is a directory"},
      {"encode folder -o out.zelk", 1, "zelk encode: folder: Is a directory"},
      {"decode missing.zelk -o out.y4m", 1, "zelk decode: missing.zelk: No such file or directory"},
      {"decode clip.zelk -o folder", 1, "zelk decode: folder: Is a directory"},
      {"decode clip.zelk -o no/such/out.y4m", 1, "zelk decode: no/such/out.y4m: No such file or directory"},
      {"decode clip.zelk -x", 2, "zelk decode: unknown option '-x' (see 'zelk decode --help')"},
      {"info --bogus clip.zelk", 2, "zelk info: unknown option '--bogus' (see 'zelk info --help')"},
      {"encode clip.y4m -o", 2, "zelk encode: option '-o' needs a value (see 'zelk encode --help')"},
      {"decode --deblock=1 clip.zelk", 2, "zelk decode: option '--deblock' takes no value (see 'zelk decode --help')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = RunZelk(c.args, dir);
    EXPECT_EQ(r.exit_code, c.exit_code);
    // Compares the whole of standard error, so an extra line or a missing newline fails as well as
    // a wrong message.
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
  }
}

// script(1) gives the program a terminal for standard output.
TEST(CommandLine, BinaryOutputOnATerminalOnlyWhenAsked) {
  if (!HaveProgram("script")) GTEST_SKIP() << "script (util-linux) is not installed";
  const fs::path dir = DirWithClip();
  for (const char* args : {"decode clip.zelk", "encode clip.y4m -Q"}) {
    SCOPED_TRACE(args);
    // With -e, script passes on the exit status of the command it ran; without it the check for 2
    // would see script's own. The typescript goes to /dev/null. The command stands in single
    // quotes, so `args` can't contain any.
    const RunResult r = RunShell(std::string("script -qec 'zelk ") + args + "' /dev/null", dir);
    EXPECT_EQ(r.exit_code, 2);
    // The message is looked for in `out`, not `err`: under script the program's standard error is
    // the terminal too, and script copies what appears there to its own standard output.
    EXPECT_NE(r.out.find("standard output is a terminal"), std::string::npos) << r.out;
  }
  // Naming "-" as the output is the explicit request that lets the stream through to a terminal.
  // YUV4MPEG2 is the signature that opens a Y4M file.
  const RunResult asked = RunShell("script -qec 'zelk decode clip.zelk -o - --frames 1' /dev/null", dir);
  EXPECT_EQ(asked.exit_code, 0);
  EXPECT_NE(asked.out.find("YUV4MPEG2"), std::string::npos);
  // Not a terminal: standard output is the default output.
  EXPECT_EQ(RunZelk("decode clip.zelk > piped.y4m", dir).exit_code, 0);
  // All four frames of the clip must arrive through the redirection.
  EXPECT_EQ(Frames(dir / "piped.y4m"), 4u);
}

// What the completion script offers after the words typed so far.
std::string Completions(const std::string& words) {
  // Does by hand what bash does on Tab: loads the script, sets the words and the index of the one
  // being completed, calls the function and prints its replies. For "zelk decode -f b" there are
  // four words, so the index is 3. The replies come out on one line with spaces between them; with
  // no match just the newline is left.
  const RunResult r = RunShell("bash -c 'source " + std::string(ZELK_COMPLETION) +
                                   "; COMP_WORDS=(" + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                   "_zelk; echo ${COMPREPLY[*]}'",
                               FreshDir());
  // Catches errors in the script itself, which could otherwise pass for an empty list of replies.
  EXPECT_EQ(r.err, "");
  return r.out;
}

TEST(CommandLine, BashCompletion) {
  if (!HaveProgram("bash")) GTEST_SKIP() << "bash is not installed";
  // The cases cover a command, an option's name, the value of a short and of a long option, and
  // the operand of help.
  EXPECT_EQ(Completions("zelk dec"), "decode\n");
  EXPECT_EQ(Completions("zelk decode --form"), "--format\n");
  EXPECT_EQ(Completions("zelk decode -f b"), "bgr24\n");
  // Several matches are compared in the order the script offers them, so reordering its list of
  // kinds fails here.
  EXPECT_EQ(Completions("zelk encode --kind a"), "a1 a3 a0\n");
  EXPECT_EQ(Completions("zelk help w"), "watermark\n");
}

}  // namespace
}  // namespace zelk::test
