// The first passes of multi-pass rate control: the pictures coded at a few
// fixed scales, and the scale between them that meets the bit rate.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zelk/encoder.h"

namespace zelk {
namespace {

// The first pass's scales, a factor of about two apart: where the bits lie
// against the scale, cheaply (the fast preset).
constexpr int kFirstQuantisers[] = {3, 6, 12};
constexpr int kFirstQualityScales[] = {27, 50, 95};
// Passes after the first, at most.
constexpr int kMostRefinements = 3;

struct Trial {
  int scale;
  Encoder encoder;
  std::vector<double> bits;  // per picture
  std::vector<PictureType> types;
  double total = 0;
  bool complete = false;  // coded every picture in an earlier pass
};

}  // namespace

struct RatePlanner::State {
  EncoderSettings settings;
  int min, max;  // the kind's scale range
  int step;  // between the later passes' two scales
  int refinements = 0;
  std::vector<Trial> trials;  // by scale, finest first

  explicit State(const EncoderSettings& s)
      : settings(s),
        min(s.kind == StreamKind::kA1 ? 20 : 2),
        max(s.kind == StreamKind::kA1 ? 120 : 20),
        step(s.kind == StreamKind::kA1 ? 5 : 1) {
    const std::span<const int> scales(s.kind == StreamKind::kA1 ? std::span<const int>(kFirstQualityScales)
                                                                : std::span<const int>(kFirstQuantisers));
    for (const int scale : scales) AddTrial(scale, EncoderPreset::kFast);
  }

  void AddTrial(int scale, EncoderPreset preset) {
    EncoderSettings fixed = settings;
    fixed.bit_rate = 0;
    fixed.scale = scale;
    fixed.preset = preset;
    trials.push_back({scale, Encoder(fixed), {}, {}, 0, false});
  }

  void Add(const InputPicture& picture) {
    for (Trial& t : trials) {
      if (t.complete) continue;
      const EncodedPicture e = t.encoder.Encode(picture);
      const double bits = 8.0 * static_cast<double>(e.bytes.size());
      t.bits.push_back(bits);
      t.types.push_back(e.type);
      t.total += bits;
    }
  }

  double Target() const {
    return settings.bit_rate / settings.frame_rate * static_cast<double>(trials[0].bits.size());
  }

  // The two trials whose scales bracket the target's, or the nearest two.
  size_t FinerOfPair() const {
    size_t a = 0;
    while (a + 2 < trials.size() && trials[a + 1].total > Target()) ++a;
    return a;
  }

  // Where between the pair's scales the target lies, in log scale (0 at
  // the finer, 1 at the coarser; outside 0..1 past them), for log bits
  // linear in log scale between them. At the finer scale when the coarser
  // saves nothing (pictures too small or too plain to tell them apart).
  double Position(const Trial& fine, const Trial& coarse) const {
    if (!(coarse.total < fine.total)) return 0;
    return std::log(Target() / fine.total) / std::log(coarse.total / fine.total);
  }

  double ScaleAt(const Trial& fine, const Trial& coarse, double position) const {
    const double log_scale = std::log(fine.scale) + position * std::log(static_cast<double>(coarse.scale) / fine.scale);
    return std::clamp(std::exp(log_scale), static_cast<double>(min), static_cast<double>(max));
  }

  // After the first pass, the scales either side of the one it found, a
  // step apart (one quantiser, five quality scales: neighbouring quality
  // scales can quantise alike), at the settings' preset: the plan then lies
  // between two fixed-scale encodes of the pictures themselves. When the
  // target lies past that pair, the pair moves a step that way, a few
  // times at most, keeping the trial it still holds.
  bool Refine() {
    if (refinements == kMostRefinements || trials[0].bits.empty()) return false;
    const size_t a = FinerOfPair();
    const Trial& fine = trials[a];
    const Trial& coarse = trials[a + 1];
    if (refinements == 0) {
      const double scale = ScaleAt(fine, coarse, Position(fine, coarse));
      const int first = std::clamp(static_cast<int>(std::floor((scale - min) / step)) * step + min, min, max - step);
      trials.clear();
      AddTrial(first, settings.preset);
      AddTrial(first + step, settings.preset);
    } else if (Target() > fine.total && fine.scale > min) {
      trials.pop_back();
      trials.front().complete = true;
      AddTrial(trials.front().scale - step, settings.preset);
      std::swap(trials.front(), trials.back());
    } else if (Target() < coarse.total && coarse.scale < max) {
      trials.erase(trials.begin());
      trials.front().complete = true;
      AddTrial(trials.front().scale + step, settings.preset);
    } else {
      return false;
    }
    ++refinements;
    return true;
  }

  // The plan's bits are each picture's along the pair's line where both
  // trials coded it alike, else the nearer trial's (an intra picture in one
  // is a delta picture in the other), scaled to sum to the target when the
  // plan's scale lies inside the range.
  RatePlan Plan() const {
    // A pass given fewer pictures than the one before it plans as many.
    size_t n = trials[0].bits.size();
    for (const Trial& t : trials) n = std::min(n, t.bits.size());
    if (n == 0) return {};
    const size_t a = FinerOfPair();
    const Trial& fine = trials[a];
    const Trial& coarse = trials[a + 1];
    RatePlan plan;
    plan.scale = ScaleAt(fine, coarse, Position(fine, coarse));
    const double at = std::log(plan.scale / fine.scale) / std::log(static_cast<double>(coarse.scale) / fine.scale);
    const Trial& nearer = at < 0.5 ? fine : coarse;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
      const bool alike = fine.types[i] == coarse.types[i];
      plan.bits.push_back(alike ? fine.bits[i] * std::pow(coarse.bits[i] / fine.bits[i], at) : nearer.bits[i]);
      sum += plan.bits.back();
    }
    if (plan.scale > min && plan.scale < max) {
      for (double& b : plan.bits) b *= Target() / sum;
    }
    return plan;
  }
};

RatePlanner::RatePlanner(const EncoderSettings& settings) : state_(std::make_unique<State>(settings)) {}
RatePlanner::~RatePlanner() = default;
RatePlanner::RatePlanner(RatePlanner&&) noexcept = default;
RatePlanner& RatePlanner::operator=(RatePlanner&&) noexcept = default;

void RatePlanner::Add(const InputPicture& picture) {
  if (state_) state_->Add(picture);
}

bool RatePlanner::NextPass() { return state_ && state_->Refine(); }

RatePlan RatePlanner::Plan() const { return state_ ? state_->Plan() : RatePlan{}; }

}  // namespace zelk
