// Quantisation and run/level coding of one 8x8 block in any of the six block
// syntaxes, within each syntax's limits.
#ifndef ZELK_ENCODER_BLOCK_CODER_H_
#define ZELK_ENCODER_BLOCK_CODER_H_

#include <array>
#include <cstdint>

#include "dsp/dsp.h"
#include "encoder/bit_writer.h"

namespace zelk::enc {

enum class RunCode : uint8_t {
  kIntra,      // "0" run 0, "1 1" Rice(2) m run m + 1, "1 0" end (kinds A1, A3)
  kIntraA0,    // "0 b" run b, "1 1" Rice(2) m run m + 2, "1 0" end
  kResidual2,  // "1" Rice(2) m run m, "0" end (kinds A1, A3)
  kResidual3,  // "1" Rice(3) m run m, "0" end (kind A0)
};

struct BlockSyntax {
  bool intra;     // an 8-bit DC first, levels from scan position 1
  int end;        // levels stand at scan positions below `end`
  bool eob_always;  // kind A1: an end of block closes even a full block
  RunCode run;
};

// Kind A1 can address position 32 (intra) or 20 (residual) but a level there
// breaks the block, so the last usable position is one lower. Kinds A3 and
// A0 end a block without an end of block once its last position is filled.
inline constexpr BlockSyntax kIntraA1{true, 32, true, RunCode::kIntra};
inline constexpr BlockSyntax kResidualA1{false, 20, true, RunCode::kResidual2};
inline constexpr BlockSyntax kIntraA3{true, 48, false, RunCode::kIntra};
inline constexpr BlockSyntax kResidualA3{false, 40, false, RunCode::kResidual2};
inline constexpr BlockSyntax kIntraA0{true, 48, false, RunCode::kIntraA0};
inline constexpr BlockSyntax kResidualA0{false, 48, false, RunCode::kResidual3};

// Dequantisation steps by natural index: the scaled matrix entry (kind A1)
// or 2 * quantiser (kinds A3, A0), with the largest level each may take.
struct StepTable {
  std::array<int32_t, 64> step{};
  std::array<float, 64> inverse{};
  std::array<int32_t, 64> max_level{};
};

// Kinds A3 and A0 code levels up to 341. Kind A1 has no such limit, but its
// coefficient is a 16-bit product, and the inverse transform is exact only
// while coefficients stay within +-12646.
inline constexpr int32_t kMaxLevelA3A0 = 341;
inline constexpr int32_t kMaxCoefficient = 12646;

StepTable MakeStepTable(const std::array<int32_t, 64>& steps, int32_t max_level);

inline QuantiserSteps QuantiserStepsOf(const StepTable& t) {
  return {t.step.data(), t.inverse.data(), t.max_level.data()};
}

struct CodedBlock {
  int dc = 0;   // intra DC D, coefficient 8 * D
  int end = 0;  // one past the last scan position holding a level
  std::array<int16_t, 64> levels{};  // by scan position
};

struct BlockCost {
  float distortion = 0;  // squared error over all 64 coefficients
  int bits = 0;
};

// How quantisation rounds and how it weighs bits against squared error.
struct RateDistortion {
  float rounding = 0.33f;  // added to |x| / step before truncation
  float lambda = 1;        // squared error per bit
  bool trellis = false;    // levels by TrellisQuantise's search instead
};

// The step tables of a macroblock's blocks, the four luma blocks' and the
// chroma blocks', and both side by side for the kernels.
class MacroblockQuantiser {
 public:
  MacroblockQuantiser(const StepTable& luma, const StepTable& chroma);
  const StepTable& of(int block) const { return block < 4 ? luma_ : chroma_; }
  const MacroblockSteps& lanes() const { return lanes_; }

 private:
  StepTable luma_, chroma_;
  MacroblockSteps lanes_;
};

// Quantises the coefficients (natural order) of the blocks b of a
// macroblock whose bit b is set in `blocks` into out[b], each within the
// syntax's limits: a dead-zone quantiser, then the trailing levels and,
// when cheaper, the whole block dropped by rate-distortion cost (or, with
// rd.trellis, the levels by TrellisQuantise's search). Coefficients outside
// the coded range are dropped. costs[b]: block b's cost. The kernels are
// `dsp`'s.
void QuantiseBlocks(const Dsp& dsp, const float (*coefficients)[64], uint32_t blocks, const BlockSyntax& syntax,
                    const MacroblockQuantiser& steps, const RateDistortion& rd, CodedBlock* out, BlockCost* costs);
// The same for a lone block (which sets up a MacroblockQuantiser each time).
BlockCost QuantiseBlock(const Dsp& dsp, const float* coefficients, const BlockSyntax& syntax,
                        const StepTable& steps, const RateDistortion& rd, CodedBlock& out);

// Bits of the block's code (DC, run codes, levels, end of block).
int BlockBits(const CodedBlock& block, const BlockSyntax& syntax);

void WriteBlock(BitWriter& writer, const CodedBlock& block, const BlockSyntax& syntax);

// The coefficients a decoder rebuilds from the block, natural order.
void DequantiseBlock(const CodedBlock& block, const BlockSyntax& syntax, const StepTable& steps,
                     int16_t* coefficients);

}  // namespace zelk::enc

#endif  // ZELK_ENCODER_BLOCK_CODER_H_
