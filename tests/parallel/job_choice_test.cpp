// The workers' choice of candidate, case by case: what each rule picks, and
// which planes the chosen picture predicts from.
#include "decoder/parallel_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelk {
namespace {

// A window entry such as {100, I, F, 7} reads: offset 100, intra, done, planes 7. An intra entry
// that is done with planes 0 has failed.
constexpr PictureType I = PictureType::kIntra, D = PictureType::kDelta, R = PictureType::kRepeat;
constexpr Progress W = Progress::kWaiting, B = Progress::kDecoding, F = Progress::kDone;

// The position is where the caller stands, `last` names the planes the worker used last and
// `caller` the caller's own. In an expected choice, reference 0 names no candidate's planes: the
// picture is intra or predicts from the caller's planes, even where their id is 3. No value means
// there is no job to take.
struct Case {
  std::string what;
  std::vector<CandidateState> window;
  size_t position;
  PlanesId last, caller;
  std::optional<JobChoice> expected;
};

TEST(ChooseJob, EachRuleInTurn) {
  // Most rows put the position at 90, where no candidate lies, so that the rule for the caller's
  // own picture stays out of the way. With last planes 5, for example, entry 0 waits first but
  // predicts from the caller's planes 1, while entry 2 follows the intra picture that holds planes
  // 5, so entry 2 is chosen.
  const Case cases[] = {
      {"nothing to take", {}, 0, 0, 1, std::nullopt},
      {"the caller's picture first, even before an intra candidate",
       {{100, D, W, 0}, {150, I, W, 0}}, 100, 0, 1, JobChoice{0, 0}},
      {"the first waiting intra candidate next",
       {{100, D, B, 0}, {120, D, W, 0}, {150, I, W, 0}, {190, I, W, 0}}, 100, 0, 1, JobChoice{2, 0}},
      {"the caller's picture taken already, and nothing behind an intra candidate that decodes",
       {{100, I, B, 0}, {150, D, W, 0}}, 100, 0, 1, std::nullopt},
      {"behind a decoded intra candidate, its planes",
       {{100, I, F, 7}, {150, D, W, 0}}, 90, 0, 1, JobChoice{1, 7}},
      {"behind a failed intra candidate, the planes before it",
       {{100, I, F, 7}, {150, R, B, 0}, {200, I, F, 0}, {250, D, W, 0}}, 90, 0, 1, JobChoice{3, 7}},
      {"a failed intra candidate first in the window leaves the caller's planes",
       {{100, I, F, 0}, {150, D, W, 0}}, 90, 0, 3, JobChoice{1, 0}},
      {"the caller's planes up to an intra candidate that decodes, nothing behind it",
       {{100, D, B, 0}, {150, R, W, 0}, {200, I, B, 0}, {250, D, W, 0}}, 100, 0, 1, JobChoice{1, 0}},
      {"the worker's last planes before the first in order",
       {{100, D, W, 0}, {150, I, F, 5}, {200, D, W, 0}}, 90, 5, 1, JobChoice{2, 5}},
      {"the worker's last planes behind a later intra candidate",
       {{100, I, F, 5}, {150, D, W, 0}, {200, I, F, 6}, {250, D, W, 0}}, 90, 6, 1, JobChoice{3, 6}},
      {"before the first intra picture no planes match the last",
       {{100, D, B, 0}, {150, D, W, 0}, {200, R, W, 0}}, 100, 0, 0, JobChoice{1, 0}},
  };
  for (const Case& c : cases) {
    const std::optional<JobChoice> got = ChooseJob(c.window, c.position, c.last, c.caller);
    // A mismatch here ends the test, so the code below reads both choices only when both hold a
    // value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->index, c.expected->index) << c.what;
    EXPECT_EQ(got->reference, c.expected->reference) << c.what;
  }
}

}  // namespace
}  // namespace zelk
