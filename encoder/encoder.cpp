#include "zelk/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "decoder/picture_driver.h"
#include "decoder/plane_set.h"
#include "encoder/picture_coder.h"
#include "encoder/rate_control.h"

namespace zelk {
namespace {

using enc::PictureCoder;
using enc::PlanTotals;
using enc::RateControl;

// An intra picture is the reference of every delta picture up to the next
// intra picture, and on a fixed camera most macroblocks of each of them are
// copied from it, so its quality shows in the whole run: it is coded at a
// finer scale, the run's scale times L^-0.3 for a run of L pictures, within
// 0.4..1 (a run of one picture, every picture intra, keeps the scale).
constexpr double kIntraFactorExponent = 0.3;
constexpr double kLeastIntraFactor = 0.4;

double IntraFactor(int run) {
  return std::clamp(std::pow(static_cast<double>(run), -kIntraFactorExponent), kLeastIntraFactor, 1.0);
}

struct ScaleRange {
  int min, max;
};

ScaleRange RangeOf(StreamKind kind) {
  return kind == StreamKind::kA1 ? ScaleRange{20, 120} : ScaleRange{2, 20};
}

// Copies `size` samples of a row and repeats the last one up to `padded`.
void PadRow(uint8_t* dst, const uint8_t* src, int size, int padded) {
  std::memcpy(dst, src, size);
  std::memset(dst + size, src[size - 1], padded - size);
}

// A width x height plane into a padded one, rows and columns past the
// picture repeating its last row and column.
void PadPlane(uint8_t* dst, int padded_width, int padded_height, const uint8_t* src,
              ptrdiff_t stride, int width, int height) {
  for (int r = 0; r < padded_height; ++r) {
    const uint8_t* row = src + std::min(r, height - 1) * stride;
    PadRow(dst + ptrdiff_t{r} * padded_width, row, width, padded_width);
  }
}

}  // namespace

int DefaultScale(StreamKind kind) { return kind == StreamKind::kA1 ? 50 : 8; }

std::string CheckEncoderSettings(const EncoderSettings& s) {
  if (s.kind != StreamKind::kA1 && s.kind != StreamKind::kA3 && s.kind != StreamKind::kA0) {
    return "unknown stream kind";
  }
  if (s.width < 1 || s.width > 65535 || s.height < 1 || s.height > 65535) {
    return "width and height must be 1..65535";
  }
  const ScaleRange range = RangeOf(s.kind);
  if (s.scale != 0 && (s.scale < range.min || s.scale > range.max)) {
    return s.kind == StreamKind::kA1 ? "quality scale must be 20..120" : "quantiser must be 2..20";
  }
  if (!(s.bit_rate >= 0) || !std::isfinite(s.bit_rate)) return "bit rate must be 0 or positive";
  if (s.bit_rate > 0 && !(s.frame_rate > 0 && std::isfinite(s.frame_rate))) {
    return "frame rate must be positive";
  }
  if (s.intra_period < 1) return "intra period must be at least 1";
  if (s.pictures < 0) return "picture count must be 0 (unknown) or positive";
  if (s.output_layout > 1) return "output layout must be 0 (YUY2) or 1 (UYVY)";
  if (s.preset != EncoderPreset::kFast && s.preset != EncoderPreset::kDefault &&
      s.preset != EncoderPreset::kSlow) {
    return "unknown preset";
  }
  return {};
}

struct Encoder::State {
  EncoderSettings settings;
  const Dsp* dsp = &BestDsp();
  PictureCoder coder;
  PlaneSet source, current, reference;
  Planes input;  // the picture being encoded: source's planes or the caller's (LoadSource)
  std::optional<RateControl> rate;
  std::vector<uint8_t> bytes;
  int fixed_scale;  // the settings' scale: every run's without a bit rate
  bool have_reference = false;
  ShownPlanes shown = ShownPlanes::kCurrent;
  bool delta_unbuilt = false;  // the last picture is a delta picture not yet rebuilt
  int since_intra = 0;
  int64_t pictures = 0;  // encoded so far
  // Pictures the last intra picture served, itself included; 0 before the
  // second intra picture.
  int last_run = 0;
  // Squared error and bits of the last intra picture, and summed over the
  // pictures after it; the count of both.
  struct Cost {
    double distortion = 0, bits = 0;
  };
  Cost cycle_intra, cycle_rest;
  int cycle_pictures = 0;

  static PictureHeader Geometry(const EncoderSettings& s) {
    PictureHeader h;
    h.kind = s.kind;
    h.width = static_cast<uint16_t>(s.width);
    h.height = static_cast<uint16_t>(s.height);
    h.scale = static_cast<uint8_t>(s.scale != 0 ? s.scale : DefaultScale(s.kind));
    h.output_layout = s.output_layout;
    return h;
  }

  State(const EncoderSettings& s, const RatePlan& plan)
      : settings(s), coder(Geometry(s), *dsp), fixed_scale(coder.scale()) {
    const PictureHeader& g = coder.header();
    if (!source.Allocate(g) || !current.Allocate(g) || !reference.Allocate(g)) throw std::bad_alloc();
    coder.SetTrellis(s.preset == EncoderPreset::kFast   ? enc::Trellis::kNone
                     : s.preset == EncoderPreset::kSlow ? enc::Trellis::kAllBlocks
                                                        : enc::Trellis::kIntraBlocks);
    if (s.bit_rate > 0) {
      const ScaleRange range = RangeOf(s.kind);
      rate.emplace(s.bit_rate / s.frame_rate, range.min, range.max, s.pictures);
      if (plan.scale > 0) rate->Follow(plan);
    }
  }

  // The picture to plan: the caller's planes themselves where they already
  // have the padded layout (sizes multiples of 16, rows without gaps), else
  // a padded copy. The planner only reads them.
  void LoadSource(const InputPicture& p) {
    const PictureHeader& g = coder.header();
    const int pw = g.padded_width(), ph = g.padded_height();
    if (settings.width == pw && settings.height == ph && p.y_stride == pw && p.u_stride == pw / 2 &&
        p.v_stride == pw / 2) {
      input = {const_cast<uint8_t*>(p.y), const_cast<uint8_t*>(p.u), const_cast<uint8_t*>(p.v)};
      return;
    }
    const int cw = (settings.width + 1) / 2, ch = (settings.height + 1) / 2;
    const Planes& dst = source.planes();
    input = dst;
    PadPlane(dst.y, pw, ph, p.y, p.y_stride, settings.width, settings.height);
    PadPlane(dst.u, pw / 2, ph / 2, p.u, p.u_stride, cw, ch);
    PadPlane(dst.v, pw / 2, ph / 2, p.v, p.v_stride, cw, ch);
  }

  // The run an intra picture starts is expected to be as long as the last
  // one, or the period when there is none or the period is fixed, and to
  // end with the stream.
  int ExpectedRun() const {
    const int run = settings.adaptive_intra && last_run > 0 ? last_run : settings.intra_period;
    const int64_t left = settings.pictures - pictures;
    return left > 0 ? static_cast<int>(std::min<int64_t>(run, left)) : run;
  }

  int IntraScale(double run_scale) const {
    const ScaleRange range = RangeOf(settings.kind);
    return std::clamp(static_cast<int>(std::lround(run_scale * IntraFactor(ExpectedRun()))), range.min,
                      range.max);
  }

  // The scale of the run, unrounded: fixed, or what rate control plans (the
  // settings' scale until it has measured the first picture); `new_run`
  // when the next picture is intra.
  double RunScale(bool new_run) const {
    const double scale = rate ? rate->Scale(ExpectedRun(), IntraFactor(ExpectedRun()), new_run) : 0;
    return scale > 0 ? scale : fixed_scale;
  }

  // With a bit rate, an intra picture that costs far from what the last
  // intra pictures' complexity predicts (the first one, one after a scene
  // change) is planned once more at the scale its own complexity gives.
  PlanTotals PlanIntraPicture(double run_scale) {
    const int scale = IntraScale(run_scale);
    coder.SetScale(scale);
    const PlanTotals totals = coder.PlanIntra(input);
    if (!rate || !rate->EstimateIntra(scale, totals.bits)) return totals;
    const int again = IntraScale(RunScale(true));
    if (again == scale) return totals;
    coder.SetScale(again);
    return coder.PlanIntra(input);
  }

  // Mean squared error + lambda * bits per picture of the run since the
  // last intra picture, or of a run as long as the pictures left when the
  // stream ends sooner: such a run pays for its intra picture in fewer
  // pictures.
  double MeanCost(double lambda) const {
    const int64_t left = settings.pictures - pictures;
    const int n = left > 0 ? static_cast<int>(std::min<int64_t>(cycle_pictures, left)) : cycle_pictures;
    const double intra = cycle_intra.distortion + lambda * cycle_intra.bits;
    const double rest = cycle_rest.distortion + lambda * cycle_rest.bits;
    const double others = cycle_pictures > 1 ? rest * (n - 1) / (cycle_pictures - 1) : 0;
    return (intra + others) / n;
  }

  // Repeat when every macroblock would be copied; intra for the first
  // picture, at the period and, unless the settings fix the period, at a
  // scene change (most macroblocks intra) and when the delta picture's cost
  // (squared error + lambda * bits) exceeds the mean cost per picture since
  // the last intra picture (see MeanCost): delta pictures grow worse and
  // dearer as the scene drifts from the reference, and a new intra picture
  // starts them small again, so restarting there keeps the mean cost per
  // picture lowest. An intra picture is planned at the scale of the run it
  // starts.
  PictureType Plan(PlanTotals& totals) {
    const bool period = since_intra + 1 >= settings.intra_period;
    if (have_reference && !period) {
      totals = coder.PlanDelta(input, reference.planes());
      const int count = static_cast<int>(coder.header().macroblock_count());
      if (totals.copied == count) return PictureType::kRepeat;
      const double lambda = coder.lambda();
      const double cost = totals.distortion + lambda * static_cast<double>(totals.bits);
      const double mean = MeanCost(lambda);
      if (!settings.adaptive_intra || (2 * totals.intra <= count && cost <= mean)) {
        return PictureType::kDelta;
      }
    }
    if (have_reference) last_run = since_intra + 1;
    totals = PlanIntraPicture(RunScale(true));
    return PictureType::kIntra;
  }

  void DeblockIfAsked() {
    if (!settings.deblock) return;
    const PictureHeader& h = coder.header();
    dsp->deblock_luma(current.planes().y, h.deblocking_strength(), h.padded_height(), h.padded_width(),
                      coder.map());
  }

  // Rebuilds the picture as a decoder does: an intra picture replaces the
  // reference (deblocked when asked), a delta picture only the current
  // picture, a repeat picture shows the reference. Intra pictures are
  // rebuilt in the current planes and copied, so both sets show them. No
  // later picture predicts from a delta picture, so it is rebuilt only when
  // its reconstruction is asked for (Shown), before the next picture is
  // planned.
  void Reconstruct(PictureType type) {
    PictureHeader h = coder.header();
    h.type = type;
    shown = ShownPlanesOf(h);
    delta_unbuilt = type == PictureType::kDelta;
    if (type != PictureType::kIntra) return;
    coder.Reconstruct(current.planes(), reference.planes());
    DeblockIfAsked();
    const Planes& c = current.planes();
    const Planes& r = reference.planes();
    std::memcpy(r.y, c.y, h.luma_size());
    std::memcpy(r.u, c.u, h.chroma_size());
    std::memcpy(r.v, c.v, h.chroma_size());
    have_reference = true;
  }

  void Record(PictureType type, const PlanTotals& totals) {
    const bool intra = type == PictureType::kIntra;
    const int64_t bits = 8 * static_cast<int64_t>(bytes.size());
    const int run = ExpectedRun();
    since_intra = intra ? 0 : since_intra + 1;
    ++pictures;
    if (intra) {
      cycle_intra = {totals.distortion, static_cast<double>(bits)};
      cycle_rest = {};
      cycle_pictures = 1;
    } else {
      cycle_rest.distortion += totals.distortion;
      cycle_rest.bits += static_cast<double>(bits);
      ++cycle_pictures;
    }
    if (!rate) return;
    if (intra) {
      rate->RecordIntra(coder.scale(), bits, run);
    } else {
      rate->RecordOther(coder.scale(), bits, type == PictureType::kDelta);
    }
  }

  PictureView Shown() {
    if (delta_unbuilt) {
      coder.Reconstruct(current.planes(), reference.planes());
      DeblockIfAsked();
      delta_unbuilt = false;
    }
    return shown == ShownPlanes::kReference ? reference.view() : current.view();
  }
  EncodedPicture Encode(const InputPicture& p) {
    delta_unbuilt = false;
    LoadSource(p);
    coder.SetScale(std::min(static_cast<int>(std::lround(RunScale(false))), RangeOf(settings.kind).max));
    PlanTotals totals;
    const PictureType type = Plan(totals);
    Reconstruct(type);
    coder.Write(type, bytes);
    Record(type, totals);
    EncodedPicture out;
    out.bytes = bytes;
    out.type = type;
    out.scale = coder.scale();
    if (type != PictureType::kRepeat) {
      out.copied = totals.copied;
      out.intra = totals.intra;
      out.residual = totals.residual;
    } else {
      out.copied = static_cast<int>(coder.header().macroblock_count());
    }
    return out;
  }
};

Encoder::Encoder(const EncoderSettings& settings) : Encoder(settings, RatePlan{}) {}
Encoder::Encoder(const EncoderSettings& settings, RatePlan plan)
    : state_(std::make_unique<State>(settings, plan)) {}
Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

EncodedPicture Encoder::Encode(const InputPicture& picture) {
  if (!state_) return {};
  return state_->Encode(picture);
}

PictureView Encoder::reconstruction() const {
  if (!state_) return {};
  return state_->Shown();
}

}  // namespace zelk
