#include "zelk/encoder.h"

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

// Bits times scale: about the same for a picture at any scale, so pictures
// coded at different scales compare.
double Complexity(int64_t bits, int scale) { return static_cast<double>(bits) * scale; }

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
  if (s.output_layout > 1) return "output layout must be 0 (YUY2) or 1 (UYVY)";
  return {};
}

struct Encoder::State {
  EncoderSettings settings;
  PictureCoder coder;
  PlaneSet source, current, reference;
  std::optional<RateControl> rate;
  std::vector<uint8_t> bytes;
  const Dsp* dsp = &BestDsp();
  bool have_reference = false;
  ShownPlanes shown = ShownPlanes::kCurrent;
  int since_intra = 0;
  // Complexity of the pictures from the last intra picture on, and their
  // count.
  double cycle_complexity = 0;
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

  explicit State(const EncoderSettings& s) : settings(s), coder(Geometry(s)) {
    const PictureHeader& g = coder.header();
    if (!source.Allocate(g) || !current.Allocate(g) || !reference.Allocate(g)) throw std::bad_alloc();
    if (s.bit_rate > 0) {
      const ScaleRange range = RangeOf(s.kind);
      rate.emplace(s.bit_rate / s.frame_rate, range.min, range.max, g.scale);
    }
  }

  void LoadSource(const InputPicture& p) {
    const PictureHeader& g = coder.header();
    const int pw = g.padded_width(), ph = g.padded_height();
    const int cw = (settings.width + 1) / 2, ch = (settings.height + 1) / 2;
    const Planes& dst = source.planes();
    PadPlane(dst.y, pw, ph, p.y, p.y_stride, settings.width, settings.height);
    PadPlane(dst.u, pw / 2, ph / 2, p.u, p.u_stride, cw, ch);
    PadPlane(dst.v, pw / 2, ph / 2, p.v, p.v_stride, cw, ch);
  }

  // Repeat when every macroblock would be copied; intra for the first
  // picture, at the period and, unless the settings fix the period, at a
  // scene change (most macroblocks intra) and when the predicted picture
  // would cost more than the mean picture since the last intra picture:
  // delta pictures grow as the picture drifts from the reference, and a new
  // intra picture starts them small again, so restarting there keeps the
  // mean cost per picture lowest.
  PictureType Plan(PlanTotals& totals) {
    const bool period = since_intra + 1 >= settings.intra_period;
    if (have_reference && !period) {
      totals = coder.PlanDelta(source.planes(), reference.planes());
      const int count = static_cast<int>(coder.header().macroblock_count());
      if (totals.copied == count) return PictureType::kRepeat;
      const double mean = cycle_complexity / cycle_pictures;
      if (!settings.adaptive_intra ||
          (2 * totals.intra <= count && Complexity(totals.bits, coder.scale()) <= mean)) {
        return PictureType::kDelta;
      }
    }
    totals = coder.PlanIntra(source.planes());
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
  // rebuilt in the current planes and copied, so both sets show them.
  void Reconstruct(PictureType type) {
    PictureHeader h = coder.header();
    h.type = type;
    shown = ShownPlanesOf(h);
    if (type == PictureType::kRepeat) return;
    coder.Reconstruct(current.planes(), reference.planes(), *dsp);
    DeblockIfAsked();
    if (type == PictureType::kIntra) {
      const PictureHeader& h = coder.header();
      const Planes& c = current.planes();
      const Planes& r = reference.planes();
      std::memcpy(r.y, c.y, h.luma_size());
      std::memcpy(r.u, c.u, h.chroma_size());
      std::memcpy(r.v, c.v, h.chroma_size());
      have_reference = true;
    }
  }

  EncodedPicture Encode(const InputPicture& p) {
    LoadSource(p);
    if (rate) coder.SetScale(rate->NextScale());
    PlanTotals totals;
    const PictureType type = Plan(totals);
    Reconstruct(type);
    coder.Write(type, bytes);
    const bool intra = type == PictureType::kIntra;
    since_intra = intra ? 0 : since_intra + 1;
    if (intra) cycle_complexity = cycle_pictures = 0;
    cycle_complexity += Complexity(type == PictureType::kRepeat ? 0 : totals.bits, coder.scale());
    ++cycle_pictures;
    if (rate) rate->Record(coder.scale(), 8 * static_cast<int64_t>(bytes.size()));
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

Encoder::Encoder(const EncoderSettings& settings) : state_(std::make_unique<State>(settings)) {}
Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

EncodedPicture Encoder::Encode(const InputPicture& picture) {
  if (!state_) return {};
  return state_->Encode(picture);
}

PictureView Encoder::reconstruction() const {
  if (!state_) return {};
  return state_->shown == ShownPlanes::kReference ? state_->reference.view() : state_->current.view();
}

}  // namespace zelk
