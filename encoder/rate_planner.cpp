// The first pass of two-pass rate control: the pictures coded at a few
// fixed scales, and the scale between them that meets the bit rate.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "zelk/encoder.h"

namespace zelk {
namespace {

// Trial scales: a factor of about two apart, so that the log of the bits,
// close to linear in the log of the scale, is near its chord between two.
constexpr std::array<int, 3> kTrialQuantisers = {3, 6, 12};
constexpr std::array<int, 3> kTrialQualityScales = {27, 50, 95};
constexpr size_t kTrials = kTrialQuantisers.size();

struct Trial {
  int scale;
  std::optional<Encoder> encoder;  // made at the first picture
  std::vector<double> bits;        // per picture
  double total = 0;
};

}  // namespace

struct RatePlanner::State {
  EncoderSettings settings;
  std::array<Trial, kTrials> trials;

  explicit State(const EncoderSettings& s) : settings(s) {
    const auto& scales = s.kind == StreamKind::kA1 ? kTrialQualityScales : kTrialQuantisers;
    for (size_t i = 0; i < kTrials; ++i) trials[i].scale = scales[i];
  }

  void Add(const InputPicture& picture) {
    for (Trial& t : trials) {
      if (!t.encoder) {
        EncoderSettings fixed = settings;
        fixed.bit_rate = 0;
        fixed.scale = t.scale;
        t.encoder.emplace(fixed);
      }
      const double bits = 8.0 * static_cast<double>(t.encoder->Encode(picture).bytes.size());
      t.bits.push_back(bits);
      t.total += bits;
    }
  }

  // Log bits linear in log scale between two trials (and past them, from
  // the nearest two); the plan's bits are each picture's along the same
  // line, scaled to sum to the target when its scale lies in the range.
  RatePlan Plan() const {
    const size_t n = trials[0].bits.size();
    if (n == 0) return {};
    const double target = settings.bit_rate / settings.frame_rate * static_cast<double>(n);
    size_t a = 0;
    while (a + 2 < kTrials && trials[a + 1].total > target) ++a;
    const Trial& fine = trials[a];
    const Trial& coarse = trials[a + 1];
    const double t = std::log(target / fine.total) / std::log(coarse.total / fine.total);
    const double log_scale = std::log(fine.scale) + t * std::log(static_cast<double>(coarse.scale) / fine.scale);
    const double min = settings.kind == StreamKind::kA1 ? 20 : 2, max = settings.kind == StreamKind::kA1 ? 120 : 20;
    RatePlan plan;
    plan.scale = std::clamp(std::exp(log_scale), min, max);
    const double at = (std::log(plan.scale) - std::log(fine.scale)) /
                      std::log(static_cast<double>(coarse.scale) / fine.scale);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
      plan.bits.push_back(fine.bits[i] * std::pow(coarse.bits[i] / fine.bits[i], at));
      sum += plan.bits.back();
    }
    if (plan.scale > min && plan.scale < max) {
      for (double& b : plan.bits) b *= target / sum;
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

RatePlan RatePlanner::Plan() const { return state_ ? state_->Plan() : RatePlan{}; }

}  // namespace zelk
