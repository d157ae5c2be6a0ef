// zelk decode - decodes as bytes arrive: the first picture leaves while the
// producer still holds back the second half of the stream.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/stream/synthetic_streams.h"
#include "tests/tools/tool_test_support.h"

namespace zelk::test {
namespace {

// A bound for a machine under load, not a measure of speed.
constexpr int kPatienceMs = 60000;

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes = bytes.subspan(size_t(n));
  }
  return true;
}

// Reads from `fd` into `got` until it holds `want` bytes, the end, or the
// patience runs out.
void ReadUntil(int fd, std::vector<uint8_t>& got, size_t want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  uint8_t chunk[1 << 16];
  while (got.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    got.insert(got.end(), chunk, chunk + n);
  }
}

TEST(LiveInput, FirstPictureLeavesBeforeTheProducerWritesTheSecondHalf) {
  signal(SIGPIPE, SIG_IGN);
  const SyntheticStream stream = EncodeSynthetic(StreamKind::kA3, 64, 48, 20, 5);
  const fs::path dir = FreshDir();
  WriteBytes(dir / "s.zelk", stream.bytes);
  ASSERT_EQ(RunZelk("decode s.zelk -o expected.y4m", dir).exit_code, 0);
  const std::vector<uint8_t> expected = ReadBytes(dir / "expected.y4m");
  const std::string text(expected.begin(), expected.end());
  const size_t second_frame = text.find("FRAME", text.find("FRAME") + 1);
  ASSERT_NE(second_frame, std::string::npos);

  int to_zelk[2], from_zelk[2];
  ASSERT_EQ(pipe(to_zelk), 0);
  ASSERT_EQ(pipe(from_zelk), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_zelk[0], STDIN_FILENO);
    dup2(from_zelk[1], STDOUT_FILENO);
    for (int fd : {to_zelk[0], to_zelk[1], from_zelk[0], from_zelk[1]}) close(fd);
    execl(ZELK_PROGRAM, "zelk", "decode", "-", "-o", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_zelk[0]);
  close(from_zelk[1]);
  const size_t half = stream.offsets[10];
  EXPECT_TRUE(WriteAll(to_zelk[1], std::span(stream.bytes).first(half)));
  std::vector<uint8_t> got;
  ReadUntil(from_zelk[0], got, second_frame);
  EXPECT_GE(got.size(), second_frame) << "no picture while the producer waits";
  EXPECT_TRUE(WriteAll(to_zelk[1], std::span(stream.bytes).subspan(half)));
  close(to_zelk[1]);
  ReadUntil(from_zelk[0], got, SIZE_MAX);
  close(from_zelk[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(got == expected);
}

}  // namespace
}  // namespace zelk::test
