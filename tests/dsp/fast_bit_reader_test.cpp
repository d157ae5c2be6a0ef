// The cached readers (FastBitReader, LazyBitReader) against BitReader on
// random bit strings and on blocks as an encoder writes them: every
// primitive and every block syntax must give the same values, coefficient
// blocks, consumed bits, byte positions and overrun, up to and past the
// data's end; LazyBitReader must also never have loaded a byte that
// BitReader has not. The double and lazy code pair tables are checked entry by
// entry against code-by-code reads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/fast_bit_reader.h"
#include "bitstream/lazy_bit_reader.h"
#include "coefficients/block_syntax_a1.h"
#include "coefficients/block_syntax_a3a0.h"
#include "coefficients/code_pair_table.h"
#include "coefficients/lazy_pair_table.h"
#include "coefficients/level_code.h"
#include "coefficients/run_code.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

// Random bytes whose bits are 1 with probability `ones`; low densities make
// long Rice prefixes, and some strings end in a long zero run.
std::vector<uint8_t> RandomBits(std::mt19937& rng, size_t bytes, double ones) {
  std::bernoulli_distribution bit(ones);
  std::vector<uint8_t> data(bytes);
  for (uint8_t& b : data) {
    for (int i = 0; i < 8; ++i) b = static_cast<uint8_t>(b << 1 | (bit(rng) ? 1 : 0));
  }
  if (bytes > 4 && rng() % 3 == 0) std::fill(data.end() - static_cast<ptrdiff_t>(rng() % (bytes / 2)), data.end(), 0);
  return data;
}

template <class Cached>
struct ReaderPair {
  BitReader plain;
  Cached fast;
};

template <class Cached>
void ExpectSameState(const ReaderPair<Cached>& r) {
  ASSERT_EQ(r.plain.ConsumedBits(), r.fast.ConsumedBits());
  ASSERT_EQ(r.plain.Overrun(), r.fast.Overrun());
  ASSERT_EQ(r.plain.BytePosition(), r.fast.BytePosition());
  // BitReader has loaded every byte below `position`, and no other.
  if constexpr (std::is_same_v<Cached, LazyBitReader>) {
    ASSERT_LE(r.fast.next, r.plain.position);
  }
}

template <class Cached>
class CachedReaderTest : public ::testing::Test {};
using CachedReaders = ::testing::Types<FastBitReader, LazyBitReader>;
TYPED_TEST_SUITE(CachedReaderTest, CachedReaders);

constexpr double kDensities[] = {0.5, 0.2, 0.05, 0.9};

TYPED_TEST(CachedReaderTest, PrimitivesMatchPlainReader) {
  std::mt19937 rng(1);
  for (int trial = 0; trial < 400; ++trial) {
    const size_t size = rng() % 40;
    const size_t start = size ? rng() % size : 0;
    const std::vector<uint8_t> data = RandomBits(rng, size, kDensities[trial % 4]);
    ReaderPair<TypeParam> r;
    StartBitReader(r.plain, data.data(), size, start);
    StartBitReader(r.fast, data.data(), size, start);
    for (int op = 0; op < 200; ++op) {
      const int choice = static_cast<int>(rng() % 5);
      if (choice == 0) {
        ASSERT_EQ(ReadBit(r.plain), ReadBit(r.fast));
      } else {
        const int k = choice - 1;  // 0..3
        ASSERT_EQ(ReadRiceCode(k, r.plain), ReadRiceCode(k, r.fast)) << "trial " << trial;
      }
      ExpectSameState(r);
    }
  }
}

TYPED_TEST(CachedReaderTest, RiceCodeFromStartAndOverTheEnd) {
  // Over 0x00, 0xB0 with k = 2: q = 8, r = 1, value 33, 11 bits.
  const uint8_t data[] = {0x00, 0xB0};
  TypeParam fast;
  StartBitReader(fast, data, 2, 0);
  EXPECT_EQ(ReadRiceCode(2, fast), 33u);
  EXPECT_EQ(fast.ConsumedBits(), 11u);
  // A prefix of zeros up to the end stops one bit past it with the value 0,
  // overrun, exactly like the plain reader.
  const uint8_t zeros[12] = {};
  for (size_t start : {0, 5, 11}) {
    ReaderPair<TypeParam> r;
    StartBitReader(r.plain, zeros, 12, start);
    StartBitReader(r.fast, zeros, 12, start);
    EXPECT_EQ(ReadRiceCode(3, r.fast), ReadRiceCode(3, r.plain));
    ExpectSameState(r);
    EXPECT_TRUE(r.fast.Overrun());
  }
}

// Bytes at and past `size` read as zeros whatever they hold: flipping them
// changes nothing.
TYPED_TEST(CachedReaderTest, IgnoresBytesAtAndPastSize) {
  std::mt19937 rng(2);
  for (int trial = 0; trial < 200; ++trial) {
    const size_t size = 1 + rng() % 20;
    std::vector<uint8_t> a = RandomBits(rng, size + 16, 0.3);
    std::vector<uint8_t> b = a;
    for (size_t i = size; i < b.size(); ++i) b[i] = static_cast<uint8_t>(~a[i]);
    TypeParam ra, rb;
    StartBitReader(ra, a.data(), size, 0);
    StartBitReader(rb, b.data(), size, 0);
    for (int op = 0; op < 60; ++op) {
      const int k = static_cast<int>(rng() % 4);
      ASSERT_EQ(ReadRiceCode(k, ra), ReadRiceCode(k, rb));
      ASSERT_EQ(ReadBit(ra), ReadBit(rb));
      ASSERT_EQ(ra.ConsumedBits(), rb.ConsumedBits());
    }
  }
}

// One block syntax, applied to both readers until a block fails or the
// reader overruns.
template <class Cached, class Decode>
void ExpectSameBlocks(Decode decode, uint64_t seed) {
  std::mt19937 rng(static_cast<uint32_t>(seed));
  for (int trial = 0; trial < 300; ++trial) {
    const size_t size = 1 + rng() % 200;
    const std::vector<uint8_t> data = RandomBits(rng, size, kDensities[trial % 4]);
    ReaderPair<Cached> r;
    StartBitReader(r.plain, data.data(), size, 0);
    StartBitReader(r.fast, data.data(), size, 0);
    for (int block = 0; block < 100; ++block) {
      std::array<int16_t, 64> plain_block, fast_block;
      plain_block.fill(7);
      fast_block.fill(7);
      const BlockResult plain = decode(plain_block.data(), r.plain);
      const BlockResult fast = decode(fast_block.data(), r.fast);
      ASSERT_EQ(plain, fast) << "trial " << trial << " block " << block;
      ASSERT_EQ(plain_block, fast_block);
      ExpectSameState(r);
      if (plain != BlockResult::kDecoded || r.plain.Overrun()) break;
    }
  }
}

TYPED_TEST(CachedReaderTest, BlockSyntaxesMatchPlainReader) {
  QuantTable quant;
  ScaleQuantTable(quant, 120, 50, kBaseLumaQuantTable);
  using C = TypeParam;
  ExpectSameBlocks<C>([&](int16_t* b, auto& r) { return DecodeIntraBlockA1(b, quant, r); }, 10);
  ExpectSameBlocks<C>([&](int16_t* b, auto& r) { return DecodeResidualBlockA1(b, quant, r); }, 11);
  const IntraPairsA3 intra_a3(20);
  const ResidualPairsA3 residual_a3(7);
  const IntraPairsA0 intra_a0(2);
  const ResidualPairsA0 residual_a0(13);
  ExpectSameBlocks<C>([&](int16_t* b, auto& r) { return DecodeIntraBlockA3(b, intra_a3, r); }, 12);
  ExpectSameBlocks<C>([&](int16_t* b, auto& r) { return DecodeResidualBlockA3(b, residual_a3, r); }, 13);
  ExpectSameBlocks<C>([&](int16_t* b, auto& r) { return DecodeIntraBlockA0(b, intra_a0, r); }, 14);
  ExpectSameBlocks<C>([&](int16_t* b, auto& r) { return DecodeResidualBlockA0(b, residual_a0, r); }, 15);
}

// One run code read code by code: false for the end of block.
bool ReadRun(RunSyntax syntax, BitReader& r, uint64_t& run) {
  switch (syntax) {
    case RunSyntax::kIntra: return ReadIntraRun(r, run);
    case RunSyntax::kIntraA0: return ReadIntraRunA0(r, run);
    case RunSyntax::kResidualK2: return ReadResidualRun<2>(r, run);
    case RunSyntax::kResidualK3: break;
  }
  return ReadResidualRun<3>(r, run);
}

constexpr RunSyntax kRunSyntaxes[] = {RunSyntax::kIntra, RunSyntax::kIntraA0, RunSyntax::kResidualK2,
                                      RunSyntax::kResidualK3};

// A table's window in the first kWindowBits bits, every bit after it `fill`.
std::array<uint8_t, 8> WindowThenFill(uint32_t window, uint8_t fill) {
  const uint32_t bits = window << (32 - kWindowBits) | (uint32_t{fill} * 0x01010101u >> kWindowBits);
  return {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits), fill, fill, fill, fill};
}

// Every entry of every double code pair table, against the plain reader on
// the entry's window followed by all zeros and by all ones: the entry's
// codes must read the same whatever follows the window.
TEST(DoublePairTables, EveryEntryMatchesCodeByCodeReads) {
  for (const RunSyntax syntax : kRunSyntaxes) {
    const DoublePairTable& table = DoublePairsOf(syntax);
    for (uint32_t window = 0; window < table.size(); ++window) {
      const DoublePair e = table[window];
      if (e.advance == DoublePair::kNoPairs) continue;
      for (const uint8_t fill : {0x00, 0xFF}) {
        SCOPED_TRACE(testing::Message() << "syntax " << int(syntax) << " window " << window << " fill " << int(fill));
        const std::array<uint8_t, 8> data = WindowThenFill(window, fill);
        BitReader r;
        StartBitReader(r, data.data(), data.size(), 0);
        uint64_t run = 0;
        if (e.advance == 0) {  // a lone end of block
          EXPECT_FALSE(ReadRun(syntax, r, run));
          EXPECT_TRUE(e.then_end());
          EXPECT_EQ(e.first_place, DoublePair::kSparePlace);
          EXPECT_EQ(e.last_place, DoublePair::kSparePlace);
          EXPECT_EQ(e.first_level, 0);
          EXPECT_EQ(e.last_level, 0);
        } else {
          ASSERT_TRUE(ReadRun(syntax, r, run));
          EXPECT_EQ(e.first_place, run);
          EXPECT_EQ(e.first_level, LevelOfCode(ReadLevelCode(r)));
          const bool two = e.last_place != e.first_place;
          if (two) {
            ASSERT_TRUE(ReadRun(syntax, r, run));
            EXPECT_EQ(e.last_place, e.first_place + 1 + run);
            EXPECT_EQ(e.last_level, LevelOfCode(ReadLevelCode(r)));
          } else {
            EXPECT_EQ(e.last_level, e.first_level);
          }
          EXPECT_EQ(e.advance, e.last_place + 1);
          if (e.then_end()) {
            EXPECT_FALSE(ReadRun(syntax, r, run));
          }
        }
        EXPECT_EQ(r.ConsumedBits(), size_t(e.length()));
        EXPECT_LE(e.length(), kWindowBits);
      }
    }
  }
}

// Every entry of every lazy code pair table, against the plain reader on
// the window followed by all zeros and by all ones: the pair, and the
// lengths and run of the code behind it, which the lazy loop trusts to load
// no byte the plain reader does not; a length the table marks kBeyond must
// really run past the window with one of the fills.
TEST(LazyPairTables, EveryEntryMatchesCodeByCodeReads) {
  for (const RunSyntax syntax : kRunSyntaxes) {
    const LazyPairTable& table = LazyPairsOf(syntax);
    for (uint32_t window = 0; window < table.size(); ++window) {
      const LazyPair e = table[window];
      if (e.own() == 0) {
        EXPECT_EQ(e.bits, 0u);
        continue;
      }
      // A window too short to start a run code counts as beyond too.
      const int shortest_start = syntax == RunSyntax::kIntra || syntax == RunSyntax::kIntraA0 ? 2 : 1;
      const bool short_window = kWindowBits - e.own() < shortest_start;
      for (const uint8_t fill : {0x00, 0xFF}) {
        SCOPED_TRACE(testing::Message() << "syntax " << int(syntax) << " window " << window << " fill " << int(fill));
        const std::array<uint8_t, 8> data = WindowThenFill(window, fill);
        BitReader r;
        StartBitReader(r, data.data(), data.size(), 0);
        uint64_t run = 0;
        if (e.end_of_block()) {
          EXPECT_FALSE(ReadRun(syntax, r, run));
          EXPECT_EQ(r.ConsumedBits(), size_t(e.own()));
          continue;
        }
        ASSERT_TRUE(ReadRun(syntax, r, run));
        EXPECT_EQ(run, e.run());
        EXPECT_EQ(LevelOfCode(ReadLevelCode(r)), e.level());
        ASSERT_EQ(r.ConsumedBits(), size_t(e.own()));
        const bool ended = !ReadRun(syntax, r, run);
        const size_t end_of_run = r.ConsumedBits();
        if (e.next_run_length() == LazyPair::kBeyond) {
          if (!short_window) {
            EXPECT_GT(end_of_run, size_t(kWindowBits));
          }
          EXPECT_EQ(e.next_pair_length(), LazyPair::kBeyond);
          continue;
        }
        EXPECT_EQ(end_of_run, size_t(e.own() + e.next_run_length()));
        EXPECT_EQ(ended, e.then_end());
        if (ended) {
          EXPECT_EQ(e.next_pair_length(), e.next_run_length());
          continue;
        }
        EXPECT_EQ(run, e.next_run());
        ReadLevelCode(r);
        if (e.next_pair_length() == LazyPair::kBeyond) {
          EXPECT_GT(r.ConsumedBits(), size_t(kWindowBits));
        } else {
          EXPECT_EQ(r.ConsumedBits(), size_t(e.own() + e.next_pair_length()));
        }
      }
    }
  }
}

// Every syntax's table, at quantisers of real headers and at one whose
// products leave 16 bits and must wrap as the block syntaxes' do.
template <RunSyntax kSyntax>
void ExpectDequantisedCopy() {
  for (const int q : {2, 11, 20, 1000}) {
    SCOPED_TRACE(q);
    const DequantisedPairs<kSyntax> dequantised(q);
    EXPECT_EQ(dequantised.quantiser(), q);
    const DoublePairTable& raw_table = DoublePairsOf(kSyntax);
    for (size_t i = 0; i < raw_table.size(); ++i) {
      const DoublePair raw = raw_table[i], e = dequantised.entries()[i];
      ASSERT_EQ(e.length_and_end, raw.length_and_end);
      ASSERT_EQ(e.first_place, raw.first_place);
      ASSERT_EQ(e.advance, raw.advance);
      ASSERT_EQ(e.last_place, raw.last_place);
      ASSERT_EQ(e.first_level, static_cast<int16_t>(2 * q * raw.first_level));
      ASSERT_EQ(e.last_level, static_cast<int16_t>(2 * q * raw.last_level));
    }
  }
}

TEST(DoublePairTables, DequantisedCopiesHoldTwiceTheQuantiserTimesEachLevel) {
  ExpectDequantisedCopy<RunSyntax::kIntra>();
  ExpectDequantisedCopy<RunSyntax::kIntraA0>();
  ExpectDequantisedCopy<RunSyntax::kResidualK2>();
  ExpectDequantisedCopy<RunSyntax::kResidualK3>();
}

// Blocks as an encoder writes them, in runs: mostly short zero runs and
// levels of +-1, some long runs and large levels; a block ends with an end
// of block or by filling its range, now and then with a run past the range
// or (kinds A3, A0) a level above 341.
struct SyntaxShape {
  RunSyntax syntax;
  bool intra;
  uint32_t end;  // the first position behind the coded range
};

void WriteRun(test::BitWriter& w, RunSyntax syntax, uint32_t run) {
  switch (syntax) {
    case RunSyntax::kIntra:
      run == 0 ? w.Bit(0) : w.Bits({1, 1}).Rice(run - 1, 2);
      return;
    case RunSyntax::kIntraA0:
      run < 2 ? w.Bits({0, int(run)}) : w.Bits({1, 1}).Rice(run - 2, 2);
      return;
    case RunSyntax::kResidualK2: w.Bit(1).Rice(run, 2); return;
    case RunSyntax::kResidualK3: w.Bit(1).Rice(run, 3); return;
  }
}

void WriteEndOfBlock(test::BitWriter& w, RunSyntax syntax) {
  syntax == RunSyntax::kIntra || syntax == RunSyntax::kIntraA0 ? w.Bits({1, 0}) : w.Bit(0);
}

void WriteLevel(test::BitWriter& w, int32_t level) {
  const uint32_t v = level > 0 ? 2 * uint32_t(level) : 2 * uint32_t(-level) - 1;
  v < 3 ? w.Bits({0, int(v - 1)}) : w.Bit(1).Rice(v - 3, 2);
}

std::vector<uint8_t> EncodedBlocks(const SyntaxShape& shape, int blocks, std::mt19937& rng) {
  test::BitWriter w;
  std::discrete_distribution<int> run_kind({70, 20, 9, 1}), level_kind({60, 25, 12, 3});
  for (int b = 0; b < blocks; ++b) {
    if (shape.intra) w.Value(rng() % 256, 8);
    const uint32_t stop = rng() % (shape.end + 4);  // where the block ends with an end of block
    for (uint32_t p = shape.intra ? 1 : 0; p < shape.end;) {
      if (p >= stop) {
        WriteEndOfBlock(w, shape.syntax);
        break;
      }
      const uint32_t runs[] = {0, 1 + uint32_t(rng() % 3), uint32_t(rng() % 21), uint32_t(rng() % 60)};
      const int32_t magnitudes[] = {1, 2 + int32_t(rng() % 2), 4 + int32_t(rng() % 12), 16 + int32_t(rng() % 340)};
      const uint32_t run = runs[run_kind(rng)];
      WriteRun(w, shape.syntax, run);
      if (p + run >= shape.end) break;
      const int32_t magnitude = magnitudes[level_kind(rng)];
      WriteLevel(w, rng() % 2 ? magnitude : -magnitude);
      p += run + 1;
    }
  }
  return w.Bytes();
}

// A run of six blocks on both readers, over the whole data and over a cut
// of it (damaged data that ends inside the run).
template <class Cached, class Decode>
void ExpectSameRuns(const SyntaxShape& shape, Decode decode, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<uint8_t> data = EncodedBlocks(shape, 6, rng);
    if (trial % 2) data.resize(rng() % (data.size() + 1));
    alignas(32) int16_t plain_blocks[6][64] = {}, fast_blocks[6][64] = {};
    ReaderPair<Cached> r;
    StartBitReader(r.plain, data.data(), data.size(), 0);
    StartBitReader(r.fast, data.data(), data.size(), 0);
    const BlockRun plain = decode(plain_blocks, r.plain);
    const BlockRun fast = decode(fast_blocks, r.fast);
    ASSERT_EQ(plain.stop(), fast.stop()) << "trial " << trial;
    ASSERT_EQ(plain.result(), fast.result()) << "trial " << trial;
    ASSERT_EQ(plain.dc_only(), fast.dc_only()) << "trial " << trial;
    ASSERT_EQ(0, std::memcmp(plain_blocks, fast_blocks, sizeof plain_blocks)) << "trial " << trial;
    ExpectSameState(r);
  }
}

TYPED_TEST(CachedReaderTest, BlockRunsOfEncodedBlocksMatchPlainReader) {
  using C = TypeParam;
  QuantTable luma, chroma;
  ScaleQuantTable(luma, 20, 50, kBaseLumaQuantTable);
  ScaleQuantTable(chroma, 20, 50, kBaseChromaQuantTable);
  const LevelTablesA3 a3{IntraPairsA3(3), ResidualPairsA3(3)};
  const LevelTablesA0 a0{IntraPairsA0(17), ResidualPairsA0(17)};
  ExpectSameRuns<C>({RunSyntax::kIntra, true, 33},
                    [&](CoefficientBlocks b, auto& r) { return DecodeIntraMacroblockA1(b, luma, chroma, r); }, 20);
  ExpectSameRuns<C>({RunSyntax::kResidualK2, false, 21},
                    [&](CoefficientBlocks b, auto& r) { return DecodeResidualMacroblockA1(b, luma, chroma, r); }, 21);
  ExpectSameRuns<C>({RunSyntax::kIntra, true, 48},
                    [&](CoefficientBlocks b, auto& r) { return DecodeIntraBlocksA3(b, 6, a3.intra, r); }, 22);
  ExpectSameRuns<C>({RunSyntax::kResidualK2, false, 40},
                    [&](CoefficientBlocks b, auto& r) { return DecodeResidualBlocksA3(b, 6, a3.residual, r); }, 23);
  ExpectSameRuns<C>({RunSyntax::kIntraA0, true, 48},
                    [&](CoefficientBlocks b, auto& r) { return DecodeIntraBlocksA0(b, 6, a0.intra, r); }, 24);
  ExpectSameRuns<C>({RunSyntax::kResidualK3, false, 48},
                    [&](CoefficientBlocks b, auto& r) { return DecodeResidualBlocksA0(b, 6, a0.residual, r); }, 25);
}

}  // namespace
}  // namespace zelk
