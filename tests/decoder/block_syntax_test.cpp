/*
 * Feeds hand-written bit strings to the A1, A3 and A0 block decoders and compares coefficients,
 * result codes and bits consumed. DecodeBits runs one block through a decoder wrapped in a lambda,
 * which binds the quantiser. The block run tests decode several blocks in one call on both bit
 * readers and require the same outcome from each. Together the cases pin down where each syntax's
 * coefficient range ends and what happens at its last position.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "coefficients/block_syntax_a1.h"
#include "coefficients/block_syntax_a3a0.h"
#include "coefficients/scan_order.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

using test::BitWriter;

// Decodes one block from the bits in `w` (followed by zero bytes).
template <class Decode>
BlockResult DecodeBits(const BitWriter& w, int16_t* block, Decode decode, size_t* consumed = nullptr) {
  const std::vector<uint8_t> bytes = w.Bytes(8);
  BitReader r;
  StartBitReader(r, bytes.data(), bytes.size(), 0);
  const BlockResult result = decode(block, r);
  if (consumed) *consumed = r.ConsumedBits();
  return result;
}

// Scale 50 out of 50 leaves the base table unchanged, so the examples below can use its entries
// directly.
QuantTable Scaled(const QuantTable& base, int scale) {
  QuantTable t;
  ScaleQuantTable(t, scale, 50, base);
  return t;
}

// Captures the table by reference, so the table must outlive the returned decoder; the tests keep
// it in a local.
auto IntraA1(const QuantTable& q) {
  return [&q](int16_t* b, BitReader& r) { return DecodeIntraBlockA1(b, q, r); };
}
auto ResidualA1(const QuantTable& q) {
  return [&q](int16_t* b, BitReader& r) { return DecodeResidualBlockA1(b, q, r); };
}

TEST(BlockSyntaxA1, IntraBlockExample) {
  const QuantTable luma = Scaled(kBaseLumaQuantTable, 50);
  BitWriter w;
  // DC 128 becomes 128 * 8 = 1024. "0" means a level follows at once and "0 1" is +1, times 11 at
  // scan position 1. "1 1" with Rice 0 skips one position, so "0 0", which is -1, lands on
  // position 3, index 16, times 14. "1 0" ends the block.
  w.Bits({1, 0, 0, 0, 0, 0, 0, 0}).Bits({0, 0, 1}).Bits({1, 1, 1, 0, 0}).Bits({0, 0}).Bits({1, 0});
  int16_t block[64];
  size_t consumed = 0;
  ASSERT_EQ(DecodeBits(w, block, IntraA1(luma), &consumed), BlockResult::kDecoded);
  EXPECT_EQ(consumed, 20u);
  int16_t expected[64] = {};
  expected[0] = 1024;
  expected[1] = 11;
  expected[16] = -14;
  EXPECT_TRUE(std::equal(block, block + 64, expected));
}

TEST(BlockSyntaxA1, ResidualBlockExample) {
  const QuantTable luma = Scaled(kBaseLumaQuantTable, 50);
  BitWriter w;
  // Residual blocks have no DC field: each "1" is followed by a Rice run and a level. Run 0 and +1
  // give 16 at position 0. Run 1 skips position 1, and the level "1" with Rice 0 is -2, so index 8
  // gets -2 * 12 = -24. The final 0 ends the block.
  w.Bits({1, 1, 0, 0}).Bits({0, 1}).Bits({1, 1, 0, 1}).Bits({1, 1, 0, 0}).Bit(0);
  int16_t block[64];
  size_t consumed = 0;
  ASSERT_EQ(DecodeBits(w, block, ResidualA1(luma), &consumed), BlockResult::kDecoded);
  EXPECT_EQ(consumed, 15u);
  int16_t expected[64] = {};
  expected[0] = 16;
  expected[8] = -24;
  EXPECT_TRUE(std::equal(block, block + 64, expected));
}

// A block with level +1 at every position up to `last_level`, optionally
// closed by an end-of-block code.
BitWriter LevelsUpTo(bool intra, int last_level, bool end_of_block) {
  BitWriter w;
  if (intra) w.Value(10, 8);
  // An intra block starts at 1 because the 8-bit DC has filled position 0.
  for (int p = intra ? 1 : 0; p <= last_level; ++p) {
    if (intra) {
      w.Bit(0);
    } else {
      w.Bit(1).Rice(0, 2);
    }
    w.Bits({0, 1});
  }
  // The two syntaxes end differently: "1 0" for intra, a single 0 for residual.
  if (end_of_block) intra ? w.Bits({1, 0}) : w.Bit(0);
  return w;
}

// Position 32 for intra and 20 for residual can be reached but must not hold a level; one position
// earlier is still fine. The failing cases omit the end code because decoding stops at the level.
TEST(BlockSyntaxA1, LastAddressablePositionTakesNoLevel) {
  const QuantTable q = Scaled(kBaseLumaQuantTable, 50);
  int16_t block[64];
  EXPECT_EQ(DecodeBits(LevelsUpTo(true, 31, true), block, IntraA1(q)), BlockResult::kDecoded);
  EXPECT_EQ(DecodeBits(LevelsUpTo(true, 32, false), block, IntraA1(q)),
            BlockResult::kLevelAtLastPosition);
  EXPECT_EQ(DecodeBits(LevelsUpTo(false, 19, true), block, ResidualA1(q)), BlockResult::kDecoded);
  EXPECT_EQ(DecodeBits(LevelsUpTo(false, 20, false), block, ResidualA1(q)),
            BlockResult::kLevelAtLastPosition);
}

TEST(BlockSyntaxA1, ZeroRunsAtTheEndOfTheRange) {
  const QuantTable q = Scaled(kBaseLumaQuantTable, 50);
  int16_t block[64];
  // From position 1, a run of 31 lands on 32 (m = 30), one of 32 passes it.
  BitWriter lands, passes;
  // The coded value is the run less one: m = 30 skips 31 positions, 1 to 31, and the level then
  // falls on 32.
  lands.Value(0, 8).Bits({1, 1}).Rice(30, 2).Bits({0, 1});
  passes.Value(0, 8).Bits({1, 1}).Rice(31, 2);
  EXPECT_EQ(DecodeBits(lands, block, IntraA1(q)), BlockResult::kLevelAtLastPosition);
  EXPECT_EQ(DecodeBits(passes, block, IntraA1(q)), BlockResult::kRunPastRange);
}

TEST(BlockSyntaxA1, DequantisedLevelsWrapTo16Bits) {
  QuantTable q;
  q.fill(240);
  BitWriter w;  // level -200 (v = 399 = Rice value 396) at position 0
  // Codes map to levels in pairs: 1 is -1, 2 is +1, 3 is -2, 4 is +2. An odd v is -(v + 1) / 2, so
  // 399 is -200. The long form is sent as v - 3.
  w.Bit(1).Rice(0, 2).Bit(1).Rice(396, 2).Bit(0);
  int16_t block[64];
  ASSERT_EQ(DecodeBits(w, block, ResidualA1(q)), BlockResult::kDecoded);
  // -200 * 240 = -48000, and adding 65536 gives 17536.
  EXPECT_EQ(block[0], 17536);
}

TEST(QuantTablesA1, ScaledByQuality) {
  QuantTable t;
  ScaleQuantTable(t, 50, 50, kBaseLumaQuantTable);
  EXPECT_EQ(t, kBaseLumaQuantTable);
  // Entries are base * scale / 50, rounded down: 16 * 20 / 50 = 6.4 becomes 6, and 24 * 20 / 50 =
  // 9.6 becomes 9.
  ScaleQuantTable(t, 20, 50, kBaseLumaQuantTable);
  EXPECT_EQ(std::vector<int>(t.begin(), t.begin() + 8), (std::vector<int>{6, 4, 4, 6, 9, 16, 20, 24}));
  ScaleQuantTable(t, 120, 50, kBaseLumaQuantTable);
  EXPECT_EQ(std::vector<int>(t.begin(), t.begin() + 8),
            (std::vector<int>{38, 26, 24, 38, 57, 96, 122, 146}));
  for (int i = 0; i < 64; ++i) {
    // Results are capped at 240. A base of 100 reaches it exactly at scale 120; larger ones are
    // cut off.
    if (kBaseLumaQuantTable[i] >= 100) {
      EXPECT_EQ(t[i], 240);
    }
  }
  ScaleQuantTable(t, 120, 50, kBaseChromaQuantTable);
  // 99 * 120 / 50 = 237.6, just under the cap, so rounding down is seen without it.
  EXPECT_EQ(t[63], 237);
  // Each entry would come out as 0; the lower bound of 1 applies instead.
  ScaleQuantTable(t, 0, 50, kBaseLumaQuantTable);
  EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](int v) { return v == 1; }));
}

// Here q is an int captured by value, so these decoders can be stored and copied freely; the pairs
// are looked up at each call.
auto IntraA3(int q) { return [q](int16_t* b, BitReader& r) { return DecodeIntraBlockA3(b, IntraPairsA3(q), r); }; }
auto ResidualA3(int q) {
  return [q](int16_t* b, BitReader& r) { return DecodeResidualBlockA3(b, ResidualPairsA3(q), r); };
}
auto IntraA0(int q) { return [q](int16_t* b, BitReader& r) { return DecodeIntraBlockA0(b, IntraPairsA0(q), r); }; }
auto ResidualA0(int q) {
  return [q](int16_t* b, BitReader& r) { return DecodeResidualBlockA0(b, ResidualPairsA0(q), r); };
}

TEST(BlockSyntaxA3A0, EndOfBlockClearsWhatTheBufferHeld) {
  using Decode = std::function<BlockResult(int16_t*, BitReader&)>;
  for (const Decode& decode : {Decode(IntraA3(8)), Decode(IntraA0(8))}) {
    BitWriter w;
    w.Value(255, 8).Bits({1, 0});
    int16_t block[64];
    // Garbage in the buffer shows that the decoder clears the 63 other coefficients itself. DC is
    // 255 * 8 = 2040 for both kinds.
    std::fill_n(block, 64, int16_t{77});
    ASSERT_EQ(DecodeBits(w, block, decode), BlockResult::kDecoded);
    EXPECT_EQ(block[0], 2040);
    EXPECT_TRUE(std::all_of(block + 1, block + 64, [](int16_t v) { return v == 0; }));
  }
}

TEST(BlockSyntaxA3A0, LevelCodesUnderQuantiser20) {
  struct Case {
    std::vector<int> bits;  // the level code
    int16_t value;
  };
  // A level is scaled by twice the quantiser: -1 * 2 * 20 = -40. The longer codes are -2 and +2.
  const Case cases[] = {{{0, 0}, -40}, {{0, 1}, 40}, {{1, 1, 0, 0}, -80}, {{1, 1, 0, 1}, 80}};
  for (const Case& c : cases) {
    BitWriter w;
    w.Bit(1).Rice(0, 2);  // residual run 0
    for (int b : c.bits) w.Bit(b);
    w.Bit(0);
    int16_t block[64];
    ASSERT_EQ(DecodeBits(w, block, ResidualA3(20)), BlockResult::kDecoded);
    EXPECT_EQ(block[0], c.value);
  }
}

TEST(BlockSyntaxA3A0, LevelLimit) {
  struct Case {
    uint32_t code;
    BlockResult result;
    int16_t value;
  };
  // Codes 682 and 681 are +341 and -341, times 40 gives 13640 either way. Code 683 would be -342
  // and is refused.
  const Case cases[] = {{682, BlockResult::kDecoded, 13640},
                        {681, BlockResult::kDecoded, -13640},
                        {683, BlockResult::kLevelTooLarge, 0}};
  for (const Case& c : cases) {
    BitWriter w;
    // Codes from 3 up are sent as a 1 and the Rice code of code - 3.
    w.Bit(1).Rice(0, 2).Bit(1).Rice(c.code - 3, 2).Bit(0);
    int16_t block[64];
    EXPECT_EQ(DecodeBits(w, block, ResidualA3(20)), c.result);
    if (c.result == BlockResult::kDecoded) {
      EXPECT_EQ(block[0], c.value);
    }
  }
}

// Unlike A1, these syntaxes allow a level at the last position, and it ends the block. Comparing
// consumed with the bits written proves that the decoder did not look for an end code in the zeros
// that follow.
TEST(BlockSyntaxA3A0, BlocksEndWhenTheLastPositionIsFilled) {
  int16_t block[64];
  size_t consumed = 0;
  // A3 intra: a level at 47 ends the block with no end-of-block code.
  BitWriter a3;
  // Rice 45 is a run of 46, which from position 1 reaches 47.
  a3.Value(0, 8).Bits({1, 1}).Rice(45, 2).Bits({0, 1});
  ASSERT_EQ(DecodeBits(a3, block, IntraA3(2), &consumed), BlockResult::kDecoded);
  EXPECT_EQ(consumed, a3.bit_count());
  EXPECT_EQ(block[kZigzag[47]], 4);
  // A3 residual: the range ends at 39.
  BitWriter res;
  // A residual run is coded as it is, without the added one: Rice 39 from position 0 reaches 39.
  res.Bit(1).Rice(39, 2).Bits({0, 1});
  ASSERT_EQ(DecodeBits(res, block, ResidualA3(2), &consumed), BlockResult::kDecoded);
  EXPECT_EQ(consumed, res.bit_count());
  EXPECT_EQ(block[kZigzag[39]], 4);
  // A0 residual: Rice k = 3 runs, range to 47.
  BitWriter a0;
  a0.Bit(1).Rice(47, 3).Bits({0, 1});
  ASSERT_EQ(DecodeBits(a0, block, ResidualA0(2), &consumed), BlockResult::kDecoded);
  EXPECT_EQ(consumed, a0.bit_count());
  // A0 intra: code "0 1" at 47 zeroes it and ends the block.
  BitWriter a0i;
  // An A0 intra run is the coded value plus 2, so Rice 44 skips 46 positions.
  a0i.Value(0, 8).Bits({1, 1}).Rice(44, 2).Bits({0, 1});  // run 46: 1..46 zero
  ASSERT_EQ(DecodeBits(a0i, block, IntraA0(2), &consumed), BlockResult::kDecoded);
  EXPECT_EQ(consumed, a0i.bit_count());
}

TEST(BlockSyntaxA3A0, ZeroRunFillingTheRange) {
  int16_t block[64];
  // From position 1, levels up to 44, then at 45 a run of m + 1.
  auto run_at_45 = [](uint32_t m) {
    BitWriter w;
    w.Value(0, 8);
    for (int p = 1; p < 45; ++p) w.Bit(0).Bits({0, 1});
    w.Bits({1, 1}).Rice(m, 2);
    return w;
  };
  // m = 2 zeroes positions 45, 46 and 47, filling the range exactly, so the block ends with no
  // level after the run. m = 3 asks for one more and fails.
  EXPECT_EQ(DecodeBits(run_at_45(2), block, IntraA3(2)), BlockResult::kDecoded);
  EXPECT_EQ(DecodeBits(run_at_45(3), block, IntraA3(2)), BlockResult::kRunPastRange);
}

// Block runs, on both readers: which blocks they call DC-only, where they
// stop, and what the blocks hold after.
struct RunCase {
  // Zeroed from the start, so a coefficient that is not zero afterwards was written by the run.
  std::array<std::array<int16_t, 64>, 4> blocks{};
  BlockRun run{0, BlockResult::kDecoded, 0};
  size_t consumed = 0;
};

template <class Reader, class Decode>
RunCase RunOn(const std::vector<uint8_t>& bytes, int count, Decode decode) {
  RunCase c;
  Reader r;
  StartBitReader(r, bytes.data(), bytes.size(), 0);
  // The nested arrays lie back to back in memory, so they can be passed as consecutive blocks of
  // 64.
  c.run = decode(reinterpret_cast<CoefficientBlocks>(c.blocks.data()), count, r);
  c.consumed = r.ConsumedBits();
  return c;
}

template <class Decode>
void ExpectSameOnBothReaders(const std::vector<uint8_t>& bytes, int count, Decode decode, RunCase& out) {
  // The caller gets the BitReader's outcome to check against fixed values; the fast reader only
  // has to agree with it.
  out = RunOn<BitReader>(bytes, count, decode);
  const RunCase fast = RunOn<FastBitReader>(bytes, count, decode);
  EXPECT_EQ(out.blocks, fast.blocks);
  EXPECT_EQ(out.run.stop(), fast.run.stop());
  EXPECT_EQ(out.run.result(), fast.run.result());
  EXPECT_EQ(out.run.dc_only(), fast.run.dc_only());
  // The readers may load ahead by different amounts, but the bits they report as consumed must
  // match.
  EXPECT_EQ(out.consumed, fast.consumed);
}

bool AllZero(const std::array<int16_t, 64>& b) {
  return std::all_of(b.begin(), b.end(), [](int16_t v) { return v == 0; });
}

TEST(BlockRuns, IntraRunMarksDcOnlyBlocksAndStopsAtTheFailingOne) {
  BitWriter w;
  w.Value(10, 8).Bits({1, 0});                      // DC only
  w.Value(20, 8).Bits({0, 0, 1}).Bits({1, 0});      // a level at scan position 1
  w.Value(30, 8).Bits({1, 0});                      // DC only
  // Rice 47 is a run of 48, which from position 1 goes past the last position, 47.
  w.Value(40, 8).Bits({1, 1}).Rice(47, 2);          // a run of 48 from position 1
  // The reader is a generic parameter, so one lambda serves both readers.
  auto decode = [](CoefficientBlocks b, int n, auto& r) { return DecodeIntraBlocksA3(b, n, IntraPairsA3(3), r); };
  RunCase c;
  ExpectSameOnBothReaders(w.Bytes(8), 4, decode, c);
  // stop is the index of the block that failed, here the last of four.
  EXPECT_EQ(c.run.stop(), 3);
  EXPECT_EQ(c.run.result(), BlockResult::kRunPastRange);
  // Bit i stands for block i: 0 and 2 are set, 1 has another level, and the failing block 3 stays
  // clear.
  EXPECT_EQ(c.run.dc_only(), 0b0101u);
  EXPECT_EQ(c.blocks[0][0], 80);
  // Quantiser 3 doubles to 6 for a level of +1.
  EXPECT_EQ(c.blocks[1][1], 6);
  EXPECT_EQ(c.blocks[2][0], 240);
  EXPECT_TRUE(AllZero(c.blocks[3])) << "the stopping block is cleared again";
}

TEST(BlockRuns, ResidualBlocksWithNothingOrOnlyTheFirstCoefficientAreDcOnly) {
  BitWriter w;
  w.Bit(0);                                         // end of block at once
  w.Bit(1).Rice(0, 2).Bits({0, 1}).Bit(0);          // a level at position 0 only
  w.Bit(1).Rice(1, 2).Bits({0, 0}).Bit(0);          // a level at position 1
  auto decode = [](CoefficientBlocks b, int n, auto& r) { return DecodeResidualBlocksA3(b, n, ResidualPairsA3(5), r); };
  RunCase c;
  ExpectSameOnBothReaders(w.Bytes(8), 3, decode, c);
  // Equal to the count when no block stopped the run.
  EXPECT_EQ(c.run.stop(), 3);
  // An empty block counts as DC-only too; only the level at position 1 takes block 2 out.
  EXPECT_EQ(c.run.dc_only(), 0b011u);
  EXPECT_EQ(c.consumed, w.bit_count());
  EXPECT_TRUE(AllZero(c.blocks[0]));
  EXPECT_EQ(c.blocks[1][0], 10);
  EXPECT_EQ(c.blocks[2][1], -10);
}

// Bits past the data read as zeros, which decode; the run still stops at
// the first block that consumed one.
TEST(BlockRuns, RunStopsAtTheBlockThatReadPastTheData) {
  BitWriter w;
  w.Value(1, 8).Bits({1, 0}).Value(2, 8).Bits({1, 0});  // 20 bits: the third block starts in byte 2
  auto decode = [](CoefficientBlocks b, int n, auto& r) { return DecodeIntraBlocksA0(b, n, IntraPairsA0(2), r); };
  RunCase c;
  // No zero bytes are appended this time: the 20 bits make 3 bytes, and the third block finds 4
  // bits where its DC needs 8.
  ExpectSameOnBothReaders(w.Bytes(), 4, decode, c);
  EXPECT_EQ(c.run.stop(), 2);
  // The result does not tell of the overrun, because the zeros decoded without error. Only a stop
  // below the count shows that the run was cut short.
  EXPECT_EQ(c.run.result(), BlockResult::kDecoded);
  EXPECT_EQ(c.run.dc_only(), 0b11u);
  EXPECT_TRUE(AllZero(c.blocks[2]));
}

}  // namespace
}  // namespace zelk
