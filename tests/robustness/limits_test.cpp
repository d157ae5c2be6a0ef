// Work and memory follow the picture's size and the bytes given: headers of
// the largest accepted size with almost no data end at the first missing
// bit instead of walking the whole picture, and one step above the limit
// nothing is allocated at all.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "zelk/decoder.h"

namespace zelk::test {
namespace {

struct KindCase {
  uint8_t kind, scale;
};

constexpr KindCase kKinds[] = {{0xA1, 50}, {0xA3, 8}, {0xA0, 8}};
constexpr uint8_t kIntra = 0xA0, kDelta = 0xA1;

TEST(Limits, LargestHeadersWithoutDataEndAtTheFirstMissingBit) {
  const Settings limits;  // the default limits
  for (const KindCase& k : kKinds) {
    for (uint8_t type : {kIntra, kDelta}) {
      SCOPED_TRACE(testing::Message() << std::hex << int(k.kind) << " " << int(type));
      std::vector<uint8_t> picture =
          PictureHeaderBytes(k.kind, type, limits.max_height, limits.max_width, k.scale, 0);
      picture.push_back(0xFF);  // one byte of bit data, all map bits set
      Decoder decoder;
      const DecodeResult r = decoder.Decode(picture, {.output = OutputFormat::kNone});
      EXPECT_EQ(r.status, Status::kDamaged);
      EXPECT_EQ(r.reason, Reason::kEndOfData);
      EXPECT_LE(r.damage.byte_offset, picture.size());
    }
  }
}

TEST(Limits, OneAboveTheLimitIsRefusedBeforeAnyAllocation) {
  const Settings limits{64, 48};
  for (const KindCase& k : kKinds) {
    const auto wide = PictureHeaderBytes(k.kind, 0xA2, 48, 65, k.scale, 0);
    const auto tall = PictureHeaderBytes(k.kind, 0xA2, 49, 64, k.scale, 0);
    const auto fits = PictureHeaderBytes(k.kind, 0xA2, 48, 64, k.scale, 0);
    Decoder decoder(limits);
    EXPECT_EQ(decoder.Decode(wide, {.output = OutputFormat::kNone}).reason, Reason::kPictureTooLarge);
    EXPECT_EQ(decoder.Decode(tall, {.output = OutputFormat::kNone}).reason, Reason::kPictureTooLarge);
    EXPECT_EQ(decoder.current().y, nullptr);  // no plane set was allocated
    EXPECT_TRUE(decoder.Decode(fits, {.output = OutputFormat::kNone}).ok());
  }
}

}  // namespace
}  // namespace zelk::test
