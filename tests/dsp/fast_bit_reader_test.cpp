// The cached readers (FastBitReader, LazyBitReader) against BitReader on
// random bit strings: every primitive and every block syntax must give the
// same values, coefficient blocks, consumed bits, byte positions and
// overrun, up to and past the data's end; LazyBitReader must also never
// have loaded a byte that BitReader has not.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <type_traits>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/fast_bit_reader.h"
#include "bitstream/lazy_bit_reader.h"
#include "coefficients/block_syntax_a1.h"
#include "coefficients/block_syntax_a3a0.h"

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

}  // namespace
}  // namespace zelk
