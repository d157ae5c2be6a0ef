/*
 * Checks the bit reader on small byte arrays: bit order, Rice codes and behaviour at the end of
 * the data. The tests look at the decoded values and also at the consumed-bit count, since the
 * reader loads a byte ahead and must not count it as used.
 */
#include <gtest/gtest.h>

#include "bitstream/bit_reader.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

// The reader is given the vector's pointer, so callers keep the vector in a named variable.
BitReader ReaderOver(const std::vector<uint8_t>& bytes, size_t size) {
  BitReader r;
  StartBitReader(r, bytes.data(), size, 0);
  return r;
}

TEST(BitReader, ReadsMostSignificantBitFirstAndLoadsEagerly) {
  const std::vector<uint8_t> bytes = {0xB4, 0x5A};
  BitReader r = ReaderOver(bytes, bytes.size());
  const int expected[] = {1, 0, 1, 1, 0, 1, 0, 0};
  for (int bit : expected) EXPECT_EQ(ReadBit(r), uint32_t(bit));
  // The next byte is already loaded, no bit of it consumed.
  EXPECT_EQ(r.current, 0x5A);
  EXPECT_EQ(r.bits_left, 8u);
  EXPECT_EQ(r.position, 2u);
  // Two bytes loaded less 8 unread bits.
  EXPECT_EQ(r.ConsumedBits(), 8u);
}

// A value is (zeros before the first 1) * 2^k plus the next k bits: 0 0 1 1 0 with k = 2 is 2 * 4
// + 2 = 10.
TEST(BitReader, RiceCodes) {
  struct Case {
    std::vector<int> bits;
    int k;
    uint32_t value;
  };
  const Case cases[] = {
      {{1, 0, 0}, 2, 0},       {{1, 0, 1}, 2, 1},    {{1, 1, 1}, 2, 3},
      {{0, 1, 0, 0}, 2, 4},    {{0, 0, 1, 1, 0}, 2, 10}, {{0, 1, 1, 0, 1}, 3, 13},
      {{0, 0, 0, 1}, 0, 3},    {{1}, 0, 0},
  };
  for (const Case& c : cases) {
    test::BitWriter w;
    for (int b : c.bits) w.Bit(b);
    const std::vector<uint8_t> bytes = w.Bytes(1);
    BitReader r = ReaderOver(bytes, bytes.size());
    EXPECT_EQ(ReadRiceCode(c.k, r), c.value);
    EXPECT_EQ(r.ConsumedBits(), c.bits.size());
  }
}

TEST(BitReader, RiceCodeSpansBytes) {
  const std::vector<uint8_t> bytes = {0x00, 0xB0, 0x00};
  BitReader r = ReaderOver(bytes, bytes.size());
  // Eight zeros, a 1, then 01: 8 * 4 + 1.
  EXPECT_EQ(ReadRiceCode(2, r), 33u);
  EXPECT_EQ(r.ConsumedBits(), 11u);
}

TEST(BitReader, EagerLoadAtTheEndIsNotAnOverrun) {
  const std::vector<uint8_t> bytes = {0xFF};
  BitReader r = ReaderOver(bytes, 1);
  for (int i = 0; i < 8; ++i) ReadBit(r);
  EXPECT_FALSE(r.Overrun());
  EXPECT_EQ(ReadBit(r), 0u);  // past the end: zero bits
  EXPECT_TRUE(r.Overrun());
}

TEST(BitReader, RicePrefixRunningOffTheEndStops) {
  const std::vector<uint8_t> bytes(4, 0x00);
  BitReader r = ReaderOver(bytes, bytes.size());
  ReadRiceCode(2, r);
  EXPECT_TRUE(r.Overrun());
  // The prefix search may go at most one bit past the data.
  EXPECT_LE(r.ConsumedBits(), 8 * bytes.size() + 1);
}

}  // namespace
}  // namespace zelk
