// The default thread count from the machine's load, case by case, and the
// workers a picture size keeps busy.
#include "decoder/thread_count.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// Feeds hand-written loads and picture sizes to two sizing functions and compares the thread or
// worker count each returns with the one in its table row. The loads are not taken from the
// machine that runs the test.
TEST(FreeCoreThreads, CountsTheCoresOtherWorkLeaves) {
  const struct {
    std::string what;
    // Rows with four values leave the last members at their defaults. A load of 16.0 on fifteen
    // cores fits half a core per busy process: 15 - 16 / 2 = 7.
    MachineLoad load;
    size_t threads;
  } cases[] = {
      {"idle: at most twelve", {13, 15, 0.4, 1}, 12},
      {"idle, four cores allowed", {4, 15, 0.4, 1}, 4},
      {"seven of fifteen busy: each counts half", {13, 15, 7.2, 8}, 11},
      {"sixteen others busy for a minute", {13, 15, 16.0, 9}, 7},
      {"twenty others just started", {13, 15, 0.3, 21}, 5},
      {"busy a minute ago, idle now: the minute's average", {13, 15, 18.0, 1}, 6},
      {"more than twice as much work as cores", {13, 15, 31.0, 32}, 1},
      {"nothing known of the load", {6, 6, 0, 0}, 6},
      {"one core", {1, 1, 0, 1}, 1},
      {"eight of fifteen allowed, four of them busy", {8, 15, 9.0, 10, true, 4}, 4},
      {"thirteen allowed, six of them busy: one for the caller", {13, 15, 6.0, 7, true, 6}, 6},
      {"eight allowed, the machine's load on the other cores: one for the caller", {8, 15, 11.0, 12, true, 0}, 7},
      {"two allowed, both free: none kept for the caller", {2, 15, 11.0, 12, true, 0}, 2},
      {"eight allowed, more processes on them than cores", {8, 15, 11.0, 12, true, 9}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(FreeCoreThreads(c.load), c.threads) << c.what;
}

TEST(WorkersWorthIt, OnePer32x32Samples) {
  const struct {
    int width, height;
    size_t workers;
  } cases[] = {{16, 16, 1}, {48, 32, 1}, {64, 32, 2}, {176, 144, 24}, {720, 480, 337}};
  for (const auto& c : cases) {
    PictureHeader h;
    h.width = c.width;
    h.height = c.height;
    EXPECT_EQ(WorkersWorthIt(h), c.workers) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace zelk
