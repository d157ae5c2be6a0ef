// The encoder's bit writer against the tests' bit-at-a-time one: random
// runs of fields of every width, Rice codes with long zero prefixes, and
// levels, alone and after another field, ending at every bit of a byte.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "encoder/bit_writer.h"
#include "tests/support/test_support.h"

namespace zelk::enc {
namespace {

TEST(BitWriter, WritesWhatABitAtATimeWriterWrites) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<uint8_t> bytes;
    BitWriter w(bytes);
    test::BitWriter expected;
    const auto expect_level = [&](int level) {
      const uint32_t v = level > 0 ? 2u * level : 2u * -level - 1;
      if (v <= 2) {
        expected.Value(v - 1, 2);
      } else {
        expected.Bit(1).Rice(v - 3, 2);
      }
    };
    const int fields = static_cast<int>(rng() % 40);
    for (int i = 0; i < fields; ++i) {
      const uint32_t value = rng();
      switch (rng() % 4) {
        case 0: {
          const int count = static_cast<int>(rng() % 33);
          w.Put(value, count);
          expected.Value(count == 32 ? value : value & ((1u << count) - 1), count);
          break;
        }
        case 1: {
          const int k = 2 + static_cast<int>(rng() % 2);
          const uint32_t m = value % 2000;
          w.PutRice(m, k);
          expected.Rice(m, k);
          break;
        }
        case 2: {
          const int level = static_cast<int>(value % 1365) - 682;
          if (level == 0) break;
          w.PutLevel(level);
          expect_level(level);
          break;
        }
        case 3: {
          // A field of up to 20 bits (a run code) and a level as one.
          const int count = static_cast<int>(rng() % 21);
          const int level = static_cast<int>(rng() % 1365) - 682;
          if (level == 0) break;
          w.PutAfter({value & ((1u << count) - 1), count}, level);
          expected.Value(value & ((1u << count) - 1), count);
          expect_level(level);
          break;
        }
      }
    }
    w.Finish();
    ASSERT_EQ(bytes, expected.Bytes()) << "trial " << trial;
  }
}

}  // namespace
}  // namespace zelk::enc
