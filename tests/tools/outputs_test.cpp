// What the program does to the files it writes: non-regular targets keep
// their type, an input is never overwritten, an interrupted or failed run
// leaves nothing under the target's name, write errors are reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/sysmacros.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "tests/tools/tool_test_support.h"
#include "tools/picture_writers.h"

namespace zelk::test {
namespace {

// Files in `dir` other than the given ones: left-over temporaries.
std::vector<std::string> OtherFiles(const fs::path& dir, std::vector<std::string> expected) {
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
  }
  return others;
}

// A clip and its stream file in a fresh folder: clip.y4m, clip.zelk.
fs::path DirWithClip(int pictures = 6) {
  const fs::path dir = FreshDir();
  WriteBytes(dir / "clip.y4m", TinyY4m(pictures));
  EXPECT_EQ(RunZelk("encode clip.y4m -o clip.zelk -Q --no-sidecar", dir).exit_code, 0);
  return dir;
}

// A character device node made by the test, so that no system device is at
// stake; nullopt where the process may not make one.
bool MakeDevice(const fs::path& path, unsigned major, unsigned minor) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
}

bool IsCharDevice(const fs::path& path) {
  struct stat s;
  return lstat(path.c_str(), &s) == 0 && S_ISCHR(s.st_mode);
}

TEST(Outputs, EncodeWritesThroughASymlinkAndIntoAFifo) {
  const fs::path dir = DirWithClip();
  const std::vector<uint8_t> stream = ReadBytes(dir / "clip.zelk");
  fs::create_symlink("real.zelk", dir / "link.zelk");
  ASSERT_EQ(RunZelk("encode clip.y4m -o link.zelk -Q", dir).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.zelk"));
  EXPECT_TRUE(ReadBytes(dir / "real.zelk") == stream);

  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0666), 0);
  const RunResult r = RunShell("cat pipe > got.zelk & zelk encode clip.y4m -o pipe -Q; s=$?; wait; exit $s", dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_TRUE(ReadBytes(dir / "got.zelk") == stream);
  EXPECT_EQ(OtherFiles(dir, {"clip.y4m", "clip.zelk", "link.zelk", "real.zelk", "pipe", "got.zelk"}),
            std::vector<std::string>{});
}

// A device stays a device whether the write succeeds (null) or fails
// (full), for the stream writer and for the PNG writer alike.
TEST(Outputs, DeviceNodesKeepTheirType) {
  const fs::path dir = DirWithClip();
  if (!MakeDevice(dir / "null", 1, 3) || !MakeDevice(dir / "full", 1, 7)) {
    GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
  }
  const struct {
    std::string args;
    int exit_code;
  } cases[] = {
      {"encode clip.y4m -o null -Q", 0},
      {"decode clip.zelk -o null", 0},
      {"decode clip.zelk -f png --frames 1 -o null", 0},
      {"encode clip.y4m -o full -Q", 1},
      {"decode clip.zelk -o full", 1},
      {"decode clip.zelk -f png --frames 1 -o full", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    if (!tool::kHavePng && c.args.find("png") != std::string::npos) continue;
    const RunResult r = RunZelk(c.args, dir);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code != 0) {
      EXPECT_NE(r.err.find("full: No space left on device"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(IsCharDevice(dir / "null"));
    EXPECT_TRUE(IsCharDevice(dir / "full"));
  }
}

TEST(Outputs, AnOutputThatIsTheInputIsRefused) {
  const fs::path dir = DirWithClip();
  fs::create_symlink("clip.zelk", dir / "alias.zelk");
  const std::vector<uint8_t> y4m = ReadBytes(dir / "clip.y4m"), stream = ReadBytes(dir / "clip.zelk");
  for (const char* args : {"decode clip.zelk -f y4m -o clip.zelk", "decode clip.zelk -f packed -o alias.zelk",
                           "decode --threads 4 clip.zelk -f bgr24 -o clip.zelk",
                           "encode clip.y4m -o clip.y4m", "encode - -o clip.y4m < clip.y4m"}) {
    SCOPED_TRACE(args);
    const RunResult r = RunZelk(args, dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("is also an input"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(ReadBytes(dir / "clip.y4m") == y4m);
  EXPECT_TRUE(ReadBytes(dir / "clip.zelk") == stream);
}

// Runs `zelk ARGS` with standard input from a pipe and the signals at their
// defaults (a shell would start a background job with SIGINT ignored),
// writes `head` into the pipe and holds it open without writing more until
// a temporary shows in `dir`; then sends `signal`. Returns the signal that
// ended the program, or -1.
int InterruptWhileStalled(std::vector<std::string> args, const std::vector<uint8_t>& head,
                          const fs::path& dir, int signal) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv;
  std::string program = ZELK_PROGRAM;
  argv.push_back(program.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, pipe_ends[0], 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  close(pipe_ends[0]);
  const int fd = pipe_ends[1];
  if (spawned != 0) {
    close(fd);
    return -1;
  }
  EXPECT_EQ(write(fd, head.data(), head.size()), ssize_t(head.size()));
  const auto has_temporary = [&dir] {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().find(".part") != std::string::npos) return true;
    }
    return false;
  };
  for (int i = 0; i < 2000 && !has_temporary(); ++i) usleep(5000);
  EXPECT_TRUE(has_temporary());
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fd);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST(Outputs, InterruptedRunsLeaveNoFile) {
  const fs::path dir = DirWithClip(8);
  for (const int signal : {SIGINT, SIGTERM}) {
    for (const char* command : {"encode", "decode"}) {
      SCOPED_TRACE(std::string(command) + " " + strsignal(signal));
      const std::vector<uint8_t> input = ReadBytes(dir / (command[0] == 'e' ? "clip.y4m" : "clip.zelk"));
      const std::vector<uint8_t> head(input.begin(), input.begin() + long(input.size() / 2));
      EXPECT_EQ(InterruptWhileStalled({command, "-", "-o", (dir / "out").string()}, head, dir, signal),
                signal);
      EXPECT_EQ(OtherFiles(dir, {"clip.y4m", "clip.zelk"}), std::vector<std::string>{});
    }
  }
}

TEST(Outputs, WriteErrorsOnStandardOutputFail) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const fs::path dir = DirWithClip();
  ASSERT_EQ(RunZelk("decode clip.zelk -f bgr24 --watermark -o marked.bgr", dir).exit_code, 0);
  for (const char* args : {"--help", "decode --help", "info clip.zelk", "info --json clip.zelk",
                           "watermark --size 16x16 marked.bgr", "decode clip.zelk -o -",
                           "encode clip.y4m -o -"}) {
    SCOPED_TRACE(args);
    const RunResult r = RunZelk(std::string(args) + " > /dev/full", dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.find("standard output: No space left on device"), r.err.find(": ") + 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(Outputs, FailedRunsLeaveNoFile) {
  const fs::path dir = DirWithClip();
  std::vector<uint8_t> noise(3000, 0x5A);
  WriteBytes(dir / "noise.zelk", noise);
  WriteBytes(dir / "bad.y4m", {'Y', 'U', 'V', '4', 'M', 'P', 'E', 'G', '2', ' ', 'W', '8', ' ', 'H', '8', '\n'});
  for (const char* args : {"decode noise.zelk -o out.y4m", "decode noise.zelk -o out_%d.png",
                           "encode bad.y4m -o out.zelk"}) {
    SCOPED_TRACE(args);
    EXPECT_NE(RunZelk(args, dir).exit_code, 0);
    EXPECT_EQ(OtherFiles(dir, {"clip.y4m", "clip.zelk", "noise.zelk", "bad.y4m"}), std::vector<std::string>{});
  }
}

// A header that claims 8192 x 8192 pictures over a few bytes: nothing of
// the size it names is allocated (GNU time reports the peak in KiB).
TEST(Outputs, EncodeOfAHugeHeaderWithoutDataStaysSmall) {
  if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "GNU time (/usr/bin/time) is not installed";
  const fs::path dir = FreshDir();
  const std::string y4m = "YUV4MPEG2 W8192 H8192\nFRAME\n" + std::string(100, '\x10');
  WriteBytes(dir / "huge.y4m", {y4m.begin(), y4m.end()});
  const RunResult r = RunShell("/usr/bin/time -f %M -o peak.txt zelk encode huge.y4m -o out.zelk", dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cut off"), std::string::npos) << r.err;
  EXPECT_LT(PeakKib(dir / "peak.txt"), 150 * 1024);
}

TEST(Outputs, ExtensionOfNoWrittenFormatIsRefused) {
  const fs::path dir = DirWithClip();
  for (const char* name : {"out.mp4", "out.jpg", "out.avi"}) {
    SCOPED_TRACE(name);
    const RunResult r = RunZelk(std::string("decode clip.zelk -o ") + name, dir);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("-f"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("| ffmpeg -i - " + std::string(name)), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / name));
  }
  // A name without extension, or a format given, is fine.
  EXPECT_EQ(RunZelk("decode clip.zelk -o plain", dir).exit_code, 0);
  EXPECT_EQ(RunZelk("decode clip.zelk -f packed -o out.yuv", dir).exit_code, 0);
}

TEST(Outputs, ZeroFramesGiveAnEmptyCleanResult) {
  const fs::path dir = DirWithClip();
  for (const std::string args : {"decode clip.zelk --frames 0 -o out.y4m", "decode clip.zelk --frames 0 -o f_%d.png"}) {
    SCOPED_TRACE(args);
    if (!tool::kHavePng && args.find("png") != std::string::npos) continue;
    const RunResult r = RunZelk(args, dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(fs::file_size(dir / "out.y4m"), 0u);
  EXPECT_FALSE(fs::exists(dir / "f_0.png"));
}

#if ZELK_HAVE_PNG
// The chunk with its length and CRC.
void AppendChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  const auto be32 = [&png](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(uint8_t(v >> shift));
  };
  be32(uint32_t(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  be32(uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// A header that claims 65535 x 65535 pixels over a few bytes of data.
TEST(Outputs, WatermarkRefusesAPngWhoseSizeItsDataCannotHold) {
  const fs::path dir = FreshDir();
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  AppendChunk(png, "IHDR", {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 8, 2, 0, 0, 0});
  AppendChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  AppendChunk(png, "IEND", {});
  WriteBytes(dir / "huge.png", png);
  const RunResult r = RunZelk("watermark huge.png", dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("claims 65535x65535 pixels"), std::string::npos) << r.err;
}
#endif

}  // namespace
}  // namespace zelk::test
