// Plans, reconstructs and writes one picture of any stream kind: per
// macroblock mode decisions by rate-distortion cost, then the bitstream in
// the kind's layout.
#ifndef ZELK_ENCODER_PICTURE_CODER_H_
#define ZELK_ENCODER_PICTURE_CODER_H_

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/dsp.h"
#include "dsp/planes.h"
#include "encoder/block_coder.h"
#include "zelk/decoder.h"

namespace zelk::enc {

struct MacroblockPlan {
  bool coded = true;                  // map bit of a delta picture
  std::array<bool, 3> intra{};        // per plane Y, U, V; A1 and A3 set all three alike
  std::array<CodedBlock, 6> blocks;   // Y0..Y3, U, V
};

struct PlanTotals {
  int64_t bits = 0;  // bits after the header, before padding to a byte
  double distortion = 0;  // squared error of the planned picture against the source
  int copied = 0;
  int intra = 0;
  int residual = 0;
};

// Where the levels are searched in full (TrellisQuantise) rather than
// rounded with a dead zone and pruned: a better choice for more time.
enum class Trellis : uint8_t {
  kNone,
  kIntraBlocks,  // intra pictures, and intra-coded blocks of delta pictures
  kAllBlocks,    // also residual blocks
};

class PictureCoder {
 public:
  // `geometry` gives the kind, size and layout byte; its scale is set per
  // picture with SetScale. `dsp`'s kernels plan and rebuild the pictures.
  PictureCoder(const PictureHeader& geometry, const Dsp& dsp);

  void SetScale(int scale);
  // Mode decisions always round with a dead zone; the blocks of the chosen
  // modes take the trellis where this says so.
  void SetTrellis(Trellis trellis) { trellis_ = trellis; }
  int scale() const { return header_.scale; }
  // Squared error per bit at the current scale.
  float lambda() const { return lambda_; }

  // Every macroblock intra.
  PlanTotals PlanIntra(const Planes& source);
  // Copy, intra or residual per macroblock (kind A0: intra or residual per
  // plane of a coded macroblock), from the reference picture.
  PlanTotals PlanDelta(const Planes& source, const Planes& reference);

  // Rebuilds the planned picture into `current` with the decoder's own
  // macroblock stores and kernels, and fills the macroblock map as a
  // decoder leaves it.
  void Reconstruct(const Planes& current, const Planes& reference);

  // Header and bit data of the planned picture, padded to a whole byte.
  void Write(PictureType type, std::vector<uint8_t>& out) const;

  const std::vector<uint8_t>& map() const { return map_; }
  const PictureHeader& header() const { return header_; }

 private:
  struct Syntaxes {
    BlockSyntax intra;
    BlockSyntax residual;
  };

  struct GroupCost {
    float cost;  // squared error + lambda * bits
    int bits;
  };

  // Forward transform of blocks first..last - 1 into out[first..last - 1].
  void Transform(const int16_t (*blocks)[64], int first, int last, float (*out)[64]) const {
    dsp_.forward_dct_blocks(blocks + first, last - first, out + first);
  }
  // Quantises the blocks b whose bit b is set in `blocks` into out[b] and
  // costs[b]; with `trellis` the levels are searched in full.
  void Quantise(const float (*coefficients)[64], uint32_t blocks, bool intra, bool trellis, CodedBlock* out,
                BlockCost* costs) const;
  // The cost of blocks first..last - 1 with the bits of their mode.
  GroupCost SumGroup(const BlockCost* costs, int first, int last, int mode_bits) const;
  // Codes the coefficients of blocks first..last - 1 into out[first..last -
  // 1], with the bits of their mode; with `trellis` the levels are searched
  // in full.
  GroupCost CodeGroup(const float (*coefficients)[64], int first, int last, bool intra, int mode_bits,
                      bool trellis, CodedBlock* out) const;
  // Whether copying the macroblock is certain to cost less than any coding
  // of it, from the residual's coefficients and its squares, where no level
  // the residual's quantiser may pick and no intra coding can save enough.
  bool CopyIsCertain(const float (*residual_x)[64], const int16_t (*residual)[64], uint32_t squares) const;
  // Whether coding blocks first..last - 1 intra, from their coefficients, is
  // certain to cost more than `cost`.
  bool IntraCostsMore(const float (*source_x)[64], int first, int last, float cost) const;
  // `squares`: the sum of the residual's squares.
  void PlanDeltaMacroblock(const int16_t (*source)[64], const int16_t (*residual)[64], uint32_t squares,
                           MacroblockPlan& plan, PlanTotals& totals);
  void WriteMacroblocks(BitWriter& w, bool delta) const;
  void WritePlanes(BitWriter& w, bool delta) const;

  const Dsp& dsp_;
  PictureHeader header_;
  Syntaxes syntax_;
  MacroblockQuantiser quantiser_{StepTable{}, StepTable{}};  // set by SetScale
  float lambda_ = 0;  // squared error per bit
  // Per luma or chroma block: the coefficient magnitudes from which the
  // residual's and the intra quantiser may pick a level (below them they
  // round to 0; the intra DC is coded apart, its floor 0).
  alignas(32) float residual_floor_[2][64] = {};
  alignas(32) float intra_floor_[2][64] = {};
  Trellis trellis_ = Trellis::kIntraBlocks;
  std::vector<MacroblockPlan> plans_;
  std::vector<uint8_t> map_;
  alignas(32) int16_t blocks_[6][64] = {};  // a macroblock's dequantised blocks, for the stores
};

}  // namespace zelk::enc

#endif  // ZELK_ENCODER_PICTURE_CODER_H_
