#include "encoder/picture_coder.h"

#include <algorithm>

#include "coefficients/quant_tables_a1.h"
#include "coefficients/scan_order.h"
#include "dsp/block_places.h"
#include "dsp/source_blocks.h"
#include "reconstruction/macroblock_store.h"

namespace zelk::enc {
namespace {

// Squared error per bit at a quantiser step of 1: a little below the slope
// of the rate-distortion curve of a uniform quantiser at high rate,
// 2 ln 2 / 12 = 0.116; the bundled clips come out best here.
constexpr float kLambdaPerSquaredStep = 0.10f;
// Rounding of |x| / step before truncation: a dead zone that favours zero,
// wider for residuals, whose small levels rarely pay for their bits.
constexpr float kIntraRounding = 0.36f;
constexpr float kResidualRounding = 0.22f;
// Fewest bits an intra block can take: its DC and an end of block.
constexpr int kMinIntraBlockBits = 10;

// Blocks of a macroblock that share one mode: all six in kinds A1 and A3,
// each plane on its own in kind A0.
struct BlockGroup {
  int first, last;  // blocks first..last - 1
};
constexpr BlockGroup kWholeMacroblock[] = {{0, 6}};
constexpr BlockGroup kPlanesA0[] = {{0, 4}, {4, 5}, {5, 6}};

// The group's blocks as a set: bit b for block b.
constexpr uint32_t BlocksOf(BlockGroup g) { return (1u << g.last) - (1u << g.first); }

int32_t SumOfSquares(const int16_t* block) {
  int32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += block[i] * block[i];
  return sum;
}

// Whether every coefficient but the first is zero.
bool DcOnly(const int16_t* block) {
  return std::all_of(block + 1, block + 64, [](int16_t c) { return c == 0; });
}

std::array<int32_t, 64> Uniform(int32_t step) {
  std::array<int32_t, 64> s;
  s.fill(step);
  return s;
}

}  // namespace

PictureCoder::PictureCoder(const PictureHeader& geometry, const Dsp& dsp)
    : dsp_(dsp), header_(geometry), plans_(geometry.macroblock_count()), map_(geometry.macroblock_count()) {
  switch (geometry.kind) {
    case StreamKind::kA1: syntax_ = {kIntraA1, kResidualA1}; break;
    case StreamKind::kA3: syntax_ = {kIntraA3, kResidualA3}; break;
    case StreamKind::kA0: syntax_ = {kIntraA0, kResidualA0}; break;
  }
  SetScale(geometry.scale);
}

void PictureCoder::SetScale(int scale) {
  header_.scale = static_cast<uint8_t>(scale);
  float step = 0;
  if (header_.kind == StreamKind::kA1) {
    QuantTable luma, chroma;
    ScaleQuantTable(luma, scale, 50, kBaseLumaQuantTable);
    ScaleQuantTable(chroma, scale, 50, kBaseChromaQuantTable);
    quantiser_ = MacroblockQuantiser(MakeStepTable(luma, kMaxCoefficient), MakeStepTable(chroma, kMaxCoefficient));
    // The low frequencies carry most of the bits: their mean step stands for
    // the matrix.
    for (int p = 1; p <= 9; ++p) step += static_cast<float>(luma[kZigzag[p]]) / 9;
  } else {
    const StepTable steps = MakeStepTable(Uniform(2 * scale), kMaxLevelA3A0);
    quantiser_ = MacroblockQuantiser(steps, steps);
    step = static_cast<float>(2 * scale);
  }
  lambda_ = kLambdaPerSquaredStep * step * step;
  // A level is 0 while |x| * inverse + rounding < 1; 1 - rounding less 1 %
  // keeps the product's rounding (and that of 1 / step) on the safe side.
  for (int plane = 0; plane < 2; ++plane) {
    const StepTable& t = quantiser_.of(4 * plane);
    for (int n = 0; n < 64; ++n) {
      residual_floor_[plane][n] = (0.99f - kResidualRounding) * static_cast<float>(t.step[n]);
      intra_floor_[plane][n] = n == 0 ? 0.0f : (0.99f - kIntraRounding) * static_cast<float>(t.step[n]);
    }
  }
}

PlanTotals PictureCoder::PlanIntra(const Planes& source) {
  PlanTotals totals;
  int16_t blocks[6][64];
  float x[6][64];
  for (int my = 0, mb = 0; my < header_.macroblock_rows(); ++my) {
    for (int mx = 0; mx < header_.macroblock_columns(); ++mx, ++mb) {
      dsp_.load_blocks(MacroblockPlaces(source, source, header_.padded_width(), mx, my), blocks);
      MacroblockPlan& plan = plans_[mb];
      plan.coded = true;
      plan.intra = {true, true, true};
      Transform(blocks, 0, 6, x);
      const GroupCost c = CodeGroup(x, 0, 6, true, 0, trellis_ != Trellis::kNone, plan.blocks.data());
      totals.bits += c.bits;
      totals.distortion += c.cost - lambda_ * static_cast<float>(c.bits);
    }
  }
  totals.intra = static_cast<int>(plans_.size());
  return totals;
}

void PictureCoder::Quantise(const float (*coefficients)[64], uint32_t blocks, bool intra, bool trellis,
                            CodedBlock* out, BlockCost* costs) const {
  const RateDistortion rd{intra ? kIntraRounding : kResidualRounding, lambda_, trellis};
  QuantiseBlocks(dsp_, coefficients, blocks, intra ? syntax_.intra : syntax_.residual, quantiser_, rd, out, costs);
}

// Costs are J = squared error + lambda * bits.
PictureCoder::GroupCost PictureCoder::SumGroup(const BlockCost* costs, int first, int last, int mode_bits) const {
  GroupCost total{lambda_ * mode_bits, mode_bits};
  for (int b = first; b < last; ++b) {
    total.cost += costs[b].distortion + lambda_ * costs[b].bits;
    total.bits += costs[b].bits;
  }
  return total;
}

PictureCoder::GroupCost PictureCoder::CodeGroup(const float (*coefficients)[64], int first, int last,
                                                bool intra, int mode_bits, bool trellis,
                                                CodedBlock* out) const {
  BlockCost costs[6];
  Quantise(coefficients, BlocksOf({first, last}), intra, trellis, out, costs);
  return SumGroup(costs, first, last, mode_bits);
}

// Bounds on what coding can cost (J = squared error + lambda * bits). A
// level's code costs at least three bits in an intra block (a level code of
// two or more, a run code of one or more) and six in a residual block (a
// run code of four or more), and leaves an error >= 0 where x^2 was; a
// coefficient the quantiser gives no level leaves x^2. So a block costs at
// least LeastErrorLeft with that many lambdas as the floor, plus its other
// bits: a residual group its mode bits, an intra group its mode bit and
// eight bits of DC per block (the DC is coded apart, its floor 0: its share
// of LeastErrorLeft, at most the floor, is taken off again). Coded intra, a
// group also costs at least lambda * (1 + 10 bits per block). The float sums
// of the bounds and of the costs differ by far less than the slack each
// comparison leaves (the transform keeps the residual's sum of squares
// within 1e-4, ForwardDct.KeepsTheSumOfSquares).

// A group's copy costs its residual's squares E; where both coded bounds lie
// above E in every group, copying is certain to cost least and no block
// needs quantising.
bool PictureCoder::CopyIsCertain(const float (*x)[64], const int16_t (*residual)[64], uint32_t squares) const {
  const bool a0 = header_.kind == StreamKind::kA0;
  const float lambda = lambda_;
  const auto certain = [&](int first, int last, float squared_error, int residual_mode_bits) {
    const float slack = 1e-3f * squared_error + 0.05f;
    if (squared_error + slack > lambda * static_cast<float>(1 + 10 * (last - first))) return false;
    float left = 0.9f * lambda * static_cast<float>(residual_mode_bits);
    for (int b = first; b < last; ++b) left += dsp_.least_error_left(x[b], residual_floor_[b < 4 ? 0 : 1], 6 * lambda);
    return left >= squared_error + slack;
  };
  if (!a0) return certain(0, 6, static_cast<float>(squares), 2);
  const int32_t u = SumOfSquares(residual[4]), v = SumOfSquares(residual[5]);
  return certain(0, 4, static_cast<float>(static_cast<int32_t>(squares) - u - v), 1) &&
         certain(4, 5, static_cast<float>(u), 1) && certain(5, 6, static_cast<float>(v), 1);
}

bool PictureCoder::IntraCostsMore(const float (*x)[64], int first, int last, float cost) const {
  const float lambda = lambda_, floor = 3 * lambda;
  float least = lambda * static_cast<float>(1 + 8 * (last - first));
  for (int b = first; b < last; ++b) least += dsp_.least_error_left(x[b], intra_floor_[b < 4 ? 0 : 1], floor) - floor;
  return least * (1 - 1e-4f) - 0.05f > cost;
}

// A macroblock is copied when that costs least; otherwise each group of
// blocks takes the cheaper of residual and intra coding. Intra coding is
// not tried where even its fewest possible bits cost more than the
// residual.
void PictureCoder::PlanDeltaMacroblock(const int16_t (*source)[64], const int16_t (*residual)[64],
                                       uint32_t squares, MacroblockPlan& plan, PlanTotals& totals) {
  const float lambda = lambda_;
  const bool a0 = header_.kind == StreamKind::kA0;
  const int intra_mode_bits = 1, residual_mode_bits = a0 ? 1 : 2;
  const float copy_error = ResidualErrorAsFloat(squares, residual);
  plan.coded = false;
  ++totals.copied;
  totals.bits += 1;
  totals.distortion += copy_error;
  // No coded macroblock costs less than its map bit, mode bits and six
  // ends of block.
  if (copy_error <= 8 * lambda) return;
  GroupCost coded{lambda, 1};
  CodedBlock intra_blocks[6];
  // Coefficients of the residual and of the source, the latter only where
  // intra coding was tried. Every group's residual blocks are quantised at
  // once, and so are the intra blocks of every group that tries them.
  float residual_x[6][64], source_x[6][64];
  Transform(residual, 0, 6, residual_x);
  if (CopyIsCertain(residual_x, residual, squares)) return;
  const std::span<const BlockGroup> groups =
      a0 ? std::span<const BlockGroup>(kPlanesA0) : std::span<const BlockGroup>(kWholeMacroblock);
  BlockCost residual_costs[6], intra_costs[6];
  Quantise(residual_x, BlocksOf({0, 6}), false, false, plan.blocks.data(), residual_costs);
  GroupCost chosen[3];
  uint32_t try_intra = 0;
  for (const BlockGroup& g : groups) {
    GroupCost& best = chosen[&g - groups.data()];
    best = SumGroup(residual_costs, g.first, g.last, residual_mode_bits);
    if (best.cost > lambda * (intra_mode_bits + kMinIntraBlockBits * (g.last - g.first))) {
      Transform(source, g.first, g.last, source_x);
      if (!IntraCostsMore(source_x, g.first, g.last, best.cost)) try_intra |= BlocksOf(g);
    }
  }
  if (try_intra != 0) Quantise(source_x, try_intra, true, false, intra_blocks, intra_costs);
  for (const BlockGroup& g : groups) {
    GroupCost& best = chosen[&g - groups.data()];
    bool intra = false;
    if (try_intra & BlocksOf(g)) {
      const GroupCost c = SumGroup(intra_costs, g.first, g.last, intra_mode_bits);
      intra = c.cost < best.cost;
      if (intra) {
        std::copy(intra_blocks + g.first, intra_blocks + g.last, plan.blocks.begin() + g.first);
        best = c;
      }
    }
    for (int b = g.first; b < g.last; ++b) plan.intra[b < 4 ? 0 : b - 3] = intra;
    coded.cost += best.cost;
    coded.bits += best.bits;
  }
  if (copy_error + lambda <= coded.cost) return;
  // The chosen modes, coded again with the levels searched in full where
  // the trellis setting asks for it.
  coded = {lambda, 1};
  for (size_t i = 0; i < groups.size(); ++i) {
    const BlockGroup& g = groups[i];
    const bool intra = plan.intra[g.first < 4 ? 0 : g.first - 3];
    if (trellis_ == Trellis::kAllBlocks || (trellis_ == Trellis::kIntraBlocks && intra)) {
      chosen[i] = CodeGroup(intra ? source_x : residual_x, g.first, g.last, intra,
                            intra ? intra_mode_bits : residual_mode_bits, true, plan.blocks.data());
    }
    coded.cost += chosen[i].cost;
    coded.bits += chosen[i].bits;
  }
  plan.coded = true;
  --totals.copied;
  ++(plan.intra[0] ? totals.intra : totals.residual);
  totals.bits += coded.bits - 1;
  totals.distortion += coded.cost - lambda * static_cast<float>(coded.bits) - copy_error;
}

PlanTotals PictureCoder::PlanDelta(const Planes& source, const Planes& reference) {
  PlanTotals totals;
  // Residuals of 8-bit samples lie in -255..255.
  int16_t src[6][64], residual[6][64];
  for (int my = 0, mb = 0; my < header_.macroblock_rows(); ++my) {
    for (int mx = 0; mx < header_.macroblock_columns(); ++mx, ++mb) {
      const BlockPlaces at = MacroblockPlaces(source, reference, header_.padded_width(), mx, my);
      const uint32_t squares = dsp_.difference_blocks(at, src, residual);
      PlanDeltaMacroblock(src, residual, squares, plans_[mb], totals);
    }
  }
  return totals;
}

void PictureCoder::Reconstruct(const Planes& cur, const Planes& ref) {
  const int padded_width = header_.padded_width();
  for (int my = 0, mb = 0; my < header_.macroblock_rows(); ++my) {
    for (int mx = 0; mx < header_.macroblock_columns(); ++mx, ++mb) {
      const MacroblockPlan& plan = plans_[mb];
      map_[mb] = plan.coded ? 1 : 0;
      if (!plan.coded) {
        CopyMacroblock(dsp_, cur, ref, padded_width, mx, my);
        continue;
      }
      uint32_t dc_only = 0;
      for (int b = 0; b < 6; ++b) {
        const bool intra = plan.intra[b < 4 ? 0 : b - 3];
        DequantiseBlock(plan.blocks[b], intra ? syntax_.intra : syntax_.residual, quantiser_.of(b), blocks_[b]);
        if (DcOnly(blocks_[b])) dc_only |= 1u << b;
      }
      StoreMacroblock(dsp_, blocks_, dc_only, plan.intra, cur, ref, padded_width, mx, my);
    }
  }
}

// Kinds A1 and A3: per coded macroblock its mode bits ("1" intra, "0 1"
// residual) and its six blocks.
void PictureCoder::WriteMacroblocks(BitWriter& w, bool delta) const {
  for (const MacroblockPlan& plan : plans_) {
    if (!plan.coded) continue;
    if (delta) {
      if (plan.intra[0]) {
        w.PutBit(1);
      } else {
        w.Put(1, 2);
      }
    }
    const BlockSyntax& s = plan.intra[0] ? syntax_.intra : syntax_.residual;
    for (int b = 0; b < 6; ++b) WriteBlock(w, plan.blocks[b], s);
  }
}

// Kind A0: the luma pass, then the U pass, then the V pass; in a delta
// picture every coded macroblock's part of a pass starts with its mode bit.
void PictureCoder::WritePlanes(BitWriter& w, bool delta) const {
  for (const BlockGroup& g : kPlanesA0) {
    const int plane = g.first < 4 ? 0 : g.first - 3;
    for (const MacroblockPlan& plan : plans_) {
      if (!plan.coded) continue;
      const bool intra = plan.intra[plane];
      if (delta) w.PutBit(intra ? 1 : 0);
      for (int b = g.first; b < g.last; ++b) {
        WriteBlock(w, plan.blocks[b], intra ? syntax_.intra : syntax_.residual);
      }
    }
  }
}

void PictureCoder::Write(PictureType type, std::vector<uint8_t>& out) const {
  const PictureHeader& h = header_;
  const uint8_t marker = static_cast<uint8_t>(h.kind);
  out.assign({marker, marker, marker, static_cast<uint8_t>(type),
              static_cast<uint8_t>(h.height >> 8), static_cast<uint8_t>(h.height & 0xFF),
              static_cast<uint8_t>(h.width >> 8), static_cast<uint8_t>(h.width & 0xFF), h.scale,
              h.output_layout});
  // Kinds A3 and A0 start their bit data one byte later; the byte between
  // is never read.
  if (h.kind != StreamKind::kA1) out.push_back(0);
  if (type == PictureType::kRepeat) return;
  BitWriter w(out);
  const bool delta = type == PictureType::kDelta;
  if (delta) {
    for (const MacroblockPlan& plan : plans_) w.PutBit(plan.coded ? 1 : 0);
  }
  if (h.kind == StreamKind::kA0) {
    WritePlanes(w, delta);
  } else {
    WriteMacroblocks(w, delta);
  }
  w.Finish();
}

}  // namespace zelk::enc
