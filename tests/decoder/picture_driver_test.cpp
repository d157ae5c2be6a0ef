// Whole pictures through the legacy entry and the bounded API: header
// checks, which planes each picture type reads and writes, damage and
// framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/support/test_support.h"
#include "zelk/decoder.h"
#include "zelkdec.h"

namespace zelk {
namespace {

using test::BitWriter;
using test::PictureHeaderBytes;

// The type bytes below reuse the values of the kind bytes: 0xA0 is both kind A0 and an intra
// picture, 0xA1 both kind A1 and a delta picture. Swapping the two arguments of PictureHeaderBytes
// therefore still compiles and can even give a valid header.
constexpr uint8_t kA0 = 0xA0, kA1 = 0xA1, kA3 = 0xA3;
constexpr uint8_t kIntra = 0xA0, kDelta = 0xA1, kRepeat = 0xA2;

std::vector<uint8_t> Picture(std::vector<uint8_t> header, const BitWriter& bits) {
  const std::vector<uint8_t> data = bits.Bytes();
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

// An intra block "DC d, end of block" in kinds A1, A3 and A0 alike.
void IntraDcBlock(BitWriter& w, int dc) { w.Value(dc, 8).Bits({1, 0}); }

// Intra picture of a kind with macroblock-interleaved blocks (A1, A3) whose
// every block is flat with the given DC; kind A0 codes the same blocks plane
// by plane, which for flat blocks is the same bit string.
BitWriter FlatIntraBits(int macroblocks, int dc) {
  // Six blocks make a macroblock and each takes 10 bits, 8 for the DC and 2 for the end. One
  // macroblock is thus 60 bits, and the length tests below count on that.
  BitWriter w;
  for (int i = 0; i < 6 * macroblocks; ++i) IntraDcBlock(w, dc);
  return w;
}

// Planes and output of one legacy host, zero at the start.
struct LegacyHost {
  // The declaration order matters: members are initialised in this order, the plane sizes need ph
  // and pw, and ref takes its size from cur. The planes are padded to multiples of 16, so a height
  // of 17 gives ph = 32, while output is sized from the unpadded picture at three bytes a pixel,
  // enough for either image format.
  int ph, pw;
  std::vector<uint8_t> cur, ref, output;
  CZELKDec decoder;
  LegacyHost(int height, int width)
      : ph((height + 15) & ~15), pw((width + 15) & ~15), cur(ph * pw * 3 / 2), ref(cur.size()),
        output(3 * size_t(width) * height + 64) {}
  uint8_t* Plane(std::vector<uint8_t>& set, int i) {
    // Y, U and V lie one after another in a single vector. For a 16x16 picture they start at 0,
    // 256 and 320.
    return set.data() + (i == 0 ? 0 : ph * pw + (i - 1) * ph * pw / 4);
  }
  int Decode(std::vector<uint8_t> picture, int deblock = 0, int rgb = 0, int watermark = 0) {
    // The legacy entry gets a bare pointer and no length. The eight zero bytes give a reader that
    // runs past the coded data some allocated memory to land in. The picture is taken by value, so
    // the caller's copy keeps its size.
    picture.resize(picture.size() + 8, 0);
    // The tests below expect 1 for a decoded picture, -1 for a refused one and -2 for one damaged
    // in its data.
    return decoder.ZELKDecDll(Plane(cur, 0), Plane(cur, 1), Plane(cur, 2), Plane(ref, 0),
                              Plane(ref, 1), Plane(ref, 2), picture.data(), output.data(), deblock,
                              rgb, watermark);
  }
};

// The packed image the legacy entry writes, which these cases size for.
constexpr DecodeOptions kPackedOutput{.output = OutputFormat::kPacked};

TEST(PictureHeader, AcceptedAndRefusedHeaders) {
  struct Case {
    std::vector<uint8_t> header;
    bool rgb;
    Reason reason;
  };
  // All cases but the three with picture type 0xA3 use the repeat type, which needs no data after
  // the header, so an accepted header is a complete picture.
  auto h = [](uint8_t kind, uint8_t type, uint8_t scale, uint8_t layout) {
    return PictureHeaderBytes(kind, type, 16, 16, scale, layout);
  };
  // Each of the first three bytes must carry the same known kind. These cases break that in the
  // third byte, and same_other shows that three equal bytes are not enough when 0xA2 is no kind.
  std::vector<uint8_t> mixed = h(kA0, kRepeat, 8, 0);
  mixed[2] = kA1;
  std::vector<uint8_t> mixed2 = h(kA3, kRepeat, 8, 0);
  mixed2[2] = kA0;
  std::vector<uint8_t> same_other = h(kA3, kRepeat, 8, 0);
  same_other[0] = same_other[1] = same_other[2] = 0xA2;
  // The scale cases sit on both sides of each limit: kind A1 takes 20 to 120, A3 starts at 2 and
  // A0 ends at 20. Layout 2 passes only for kind A1 with RGB output; the same header is refused
  // for packed output.
  const Case cases[] = {
      {mixed, false, Reason::kMarker},
      {mixed2, false, Reason::kMarker},
      {same_other, false, Reason::kMarker},
      {h(kA1, kRepeat, 19, 0), false, Reason::kByte8Range},
      {h(kA1, kRepeat, 20, 0), false, Reason::kNone},
      {h(kA1, kRepeat, 120, 1), false, Reason::kNone},
      {h(kA1, kRepeat, 121, 0), false, Reason::kByte8Range},
      {h(kA3, kRepeat, 0, 0), false, Reason::kByte8Range},
      {h(kA3, kRepeat, 1, 0), false, Reason::kByte8Range},
      {h(kA3, kRepeat, 2, 0), false, Reason::kNone},
      {h(kA0, kRepeat, 20, 0), false, Reason::kNone},
      {h(kA0, kRepeat, 21, 0), false, Reason::kByte8Range},
      {h(kA1, 0xA3, 50, 0), false, Reason::kPictureType},
      {h(kA3, 0xA3, 8, 0), false, Reason::kPictureType},
      {h(kA0, 0xA3, 8, 0), false, Reason::kPictureType},
      {h(kA3, kRepeat, 8, 2), true, Reason::kOutputLayout},
      {h(kA0, kRepeat, 8, 2), true, Reason::kOutputLayout},
      {h(kA1, kRepeat, 50, 2), true, Reason::kNone},
      {h(kA1, kRepeat, 50, 2), false, Reason::kOutputLayout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.header));
    LegacyHost host(16, 16);
    EXPECT_EQ(host.Decode(c.header, 0, c.rgb), c.reason == Reason::kNone ? 1 : -1);
    Decoder decoder;
    // Three bytes a pixel hold either format, so a refusal here can't come from the buffer size
    // and the reason belongs to the header.
    std::vector<uint8_t> output(3 * 16 * 16);
    DecodeOptions options;
    options.output = c.rgb ? OutputFormat::kBgr24 : OutputFormat::kPacked;
    EXPECT_EQ(decoder.Decode(c.header, options, output).reason, c.reason);
  }
}

TEST(PictureHeader, DerivedSizes) {
  struct Case {
    uint16_t size;
    int padded;
  };
  // Sizes round up to the next multiple of 16: (481 + 15) & ~15 is 496, while 480 and 0 stay as
  // they are.
  for (const Case c : {Case{481, 496}, Case{480, 480}, Case{8, 16}, Case{0, 0}}) {
    PictureHeader h;
    h.height = h.width = c.size;
    EXPECT_EQ(h.padded_height(), c.padded);
    EXPECT_EQ(h.padded_width(), c.padded);
  }
  const HeaderInfo info = ReadPictureHeader(PictureHeaderBytes(kA3, kDelta, 288, 352, 8, 1));
  EXPECT_EQ(info.header.type, PictureType::kDelta);
  // 288 / 16 = 18 rows of 352 / 16 = 22 macroblocks make 396.
  EXPECT_EQ(info.header.macroblock_count(), 396u);
  EXPECT_EQ(info.header.output_layout, 1);
  PictureHeader a1;
  a1.kind = StreamKind::kA1;
  // The strength steps up between scale 29 and 30; all three pairs agree with scale / 10 rounded
  // down.
  for (auto [scale, strength] : {std::pair{29, 2}, {30, 3}, {120, 12}}) {
    a1.scale = static_cast<uint8_t>(scale);
    EXPECT_EQ(a1.deblocking_strength(), strength);
  }
}

// Fills every plane sample with a pattern of steps between 8x8 blocks so
// that deblocking would change it.
void FillWithSteps(std::vector<uint8_t>& set) {
  // The pattern follows the flat index. In a row whose width is a multiple of 16 it starts afresh,
  // so columns 0 to 7 hold 30, columns 8 to 15 hold 200, and so on.
  for (size_t i = 0; i < set.size(); ++i) set[i] = static_cast<uint8_t>((i / 8) % 2 ? 200 : 30);
}

TEST(PictureDriver, RepeatShowsTheReferenceUnfiltered) {
  // Scale 20 is used for all three kinds because it lies within the range of each: the lowest for
  // A1 and the highest for A0.
  for (uint8_t kind : {kA1, kA3, kA0}) {
    LegacyHost host(32, 32);
    FillWithSteps(host.ref);
    const std::vector<uint8_t> ref = host.ref, cur = host.cur;
    ASSERT_EQ(host.Decode(PictureHeaderBytes(kind, kRepeat, 32, 32, 20, 0), 1), 1);
    // A repeat picture only reads the reference. Neither plane set may change, even with
    // deblocking switched on.
    EXPECT_EQ(host.ref, ref);
    EXPECT_EQ(host.cur, cur);
    EXPECT_EQ(host.output[0], ref[0]);   // YUY2: Y
    EXPECT_EQ(host.output[8], ref[4]);   // unfiltered sample beside the first step
  }
}

TEST(PictureDriver, DeltaWithEmptyMapCopiesTheReference) {
  for (uint8_t kind : {kA1, kA3, kA0}) {
    LegacyHost host(32, 48);
    FillWithSteps(host.ref);
    BitWriter map;
    // The map has one bit per macroblock, and 32x48 has 2 x 3 = 6 of them. With no bit set nothing
    // else follows, and since no macroblock is coded, deblocking leaves the copied steps alone.
    map.Value(0, 6);
    ASSERT_EQ(host.Decode(Picture(PictureHeaderBytes(kind, kDelta, 32, 48, 20, 0), map), 1), 1);
    EXPECT_EQ(host.cur, host.ref);
  }
}

TEST(PictureDriver, MapBitsFollowRasterOrder) {
  // 32 x 48: 2 rows of 3 macroblocks; bit 4 is row 1, column 1.
  LegacyHost host(32, 48);
  BitWriter w;
  // The first bit written is macroblock 0, so the set bit is number 4: row 4 / 3 = 1, column 4 % 3
  // = 1. It covers rows 16 to 31 and columns 16 to 31. The others are copied from the reference,
  // which is still zero.
  w.Value(0b000010, 6).Bit(1);  // map, then mode "intra"
  for (int b = 0; b < 6; ++b) IntraDcBlock(w, 100);
  ASSERT_EQ(host.Decode(Picture(PictureHeaderBytes(kA3, kDelta, 32, 48, 8, 0), w)), 1);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 48; ++x) {
      const bool inside = y >= 16 && x >= 16 && x < 32;
      ASSERT_EQ(host.cur[y * 48 + x], inside ? 100 : 0) << y << "," << x;
    }
  }
}

TEST(PictureDriver, IntraPicturesReplaceTheReference) {
  // Kind A3/A0: decoded into the current planes, then copied; kind A1:
  // decoded straight into the reference, current untouched.
  for (uint8_t kind : {kA1, kA3, kA0}) {
    LegacyHost host(16, 16);
    // The 7 differs from both the decoded 90 and the initial zero, so an untouched current set can
    // be told from a written one.
    std::fill(host.cur.begin(), host.cur.end(), 7);
    ASSERT_EQ(host.Decode(Picture(PictureHeaderBytes(kind, kIntra, 16, 16, 20, 0), FlatIntraBits(1, 90))), 1);
    EXPECT_TRUE(std::all_of(host.ref.begin(), host.ref.end(), [](uint8_t s) { return s == 90; }));
    const uint8_t cur = kind == kA1 ? 7 : 90;
    EXPECT_TRUE(std::all_of(host.cur.begin(), host.cur.end(), [cur](uint8_t s) { return s == cur; }));
  }
}

TEST(PictureDriver, SecondDeltaDependsOnlyOnTheIntraPicture) {
  auto delta = [](int dc) {
    BitWriter w;
    w.Bit(1).Bit(1);  // one coded macroblock, intra
    for (int b = 0; b < 6; ++b) IntraDcBlock(w, dc);
    return Picture(PictureHeaderBytes(kA3, kDelta, 16, 16, 8, 0), w);
  };
  const std::vector<uint8_t> intra = Picture(PictureHeaderBytes(kA3, kIntra, 16, 16, 8, 0), FlatIntraBits(1, 50));
  // Both hosts start from the same intra picture and end with the same delta, but only one sees
  // the delta with DC 60 in between. Equal planes at the end mean it had no lasting effect.
  LegacyHost both(16, 16), second_only(16, 16);
  ASSERT_EQ(both.Decode(intra), 1);
  ASSERT_EQ(both.Decode(delta(60)), 1);
  ASSERT_EQ(both.Decode(delta(70)), 1);
  ASSERT_EQ(second_only.Decode(intra), 1);
  ASSERT_EQ(second_only.Decode(delta(70)), 1);
  EXPECT_EQ(both.cur, second_only.cur);
  EXPECT_EQ(both.ref, second_only.ref);
}

// A 32x16 intra picture whose second macroblock's V block fails.
BitWriter DamagedInSecondMacroblock() {
  BitWriter w = FlatIntraBits(1, 90);
  for (int b = 0; b < 5; ++b) IntraDcBlock(w, 90);
  // The DC is valid, but the bits 1, 1 continue the block where 1, 0 would end it. The failure
  // thus comes in the last of the twelve blocks, after everything before it has been read.
  w.Value(90, 8).Bits({1, 1}).Rice(60, 2);  // a zero run past the range
  return w;
}

TEST(PictureDriver, DamagedIntraPictures) {
  struct Case {
    uint8_t kind;
    bool reference_partly_written;
  };
  // Kind A1 decodes straight into the reference, so the first macroblock's 90 stays there after
  // the failure. Kind A3 decodes into the current planes and copies them only after success, so
  // its reference keeps the zeros.
  for (const Case c : {Case{kA1, true}, Case{kA3, false}}) {
    LegacyHost host(16, 32);
    std::fill(host.output.begin(), host.output.end(), 3);
    const std::vector<uint8_t> output = host.output;
    EXPECT_EQ(host.Decode(Picture(PictureHeaderBytes(c.kind, kIntra, 16, 32, 20, 0),
                                  DamagedInSecondMacroblock()), 0, 0, 1),
              -2);
    EXPECT_EQ(host.output, output);  // no output, no mark
    EXPECT_EQ(host.ref[0], c.reference_partly_written ? 90 : 0);
    // Sample 16 is the top left luma sample of the second macroblock. For kind A1 its luma blocks
    // are read before V fails, so the zero shows that a macroblock is stored only once all six
    // blocks are good.
    EXPECT_EQ(host.ref[16], 0);  // the damaged macroblock is not written
  }
}

TEST(PictureDriver, RefusedPictureWritesNothing) {
  LegacyHost host(16, 16);
  std::fill(host.output.begin(), host.output.end(), 3);
  const std::vector<uint8_t> output = host.output;
  // Scale 30 is above what kind A3 takes. RGB and watermark are on, so either step would show in
  // the output if it ran before the header check.
  EXPECT_EQ(host.Decode(PictureHeaderBytes(kA3, kRepeat, 16, 16, 30, 0), 0, 1, 1), -1);
  EXPECT_EQ(host.output, output);
}

TEST(DecoderApi, FramingLengths) {
  Decoder decoder;
  std::vector<uint8_t> output(2 * 16 * 16);
  // The byte count is what a caller adds to reach the next picture. A repeat picture is only its
  // header: 10 bytes for kind A1, 11 for A3.
  EXPECT_EQ(decoder.Decode(PictureHeaderBytes(kA1, kRepeat, 16, 16, 50, 0), kPackedOutput, output).bytes, 10u);
  EXPECT_EQ(decoder.Decode(PictureHeaderBytes(kA3, kRepeat, 16, 16, 8, 0), kPackedOutput, output).bytes, 11u);
  // 60 bits of blocks: 8 bytes after the header, the last one partly used.
  const DecodeResult r =
      decoder.Decode(Picture(PictureHeaderBytes(kA3, kIntra, 16, 16, 8, 0), FlatIntraBits(1, 9)), kPackedOutput, output);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.bytes, 11u + 8u);
}

TEST(DecoderApi, TruncatedPictureIsDamagedWithItsPlace) {
  std::vector<uint8_t> picture = Picture(PictureHeaderBytes(kA3, kIntra, 16, 32, 8, 0), FlatIntraBits(2, 9));
  // Two macroblocks take 120 bits or 15 bytes, and 11 remain. These 88 bits hold macroblock 0 (60
  // bits), two more blocks, and the DC of a third without its end, so the data runs out in
  // macroblock 1, at byte 11 + 11 = 22.
  picture.resize(picture.size() - 4);
  Decoder decoder;
  std::vector<uint8_t> output(2 * 16 * 32, 5);
  const DecodeResult r = decoder.Decode(picture, kPackedOutput, output);
  EXPECT_EQ(r.status, Status::kDamaged);
  EXPECT_EQ(r.reason, Reason::kEndOfData);
  EXPECT_EQ(r.damage.macroblock, 1);
  EXPECT_EQ(r.damage.byte_offset, picture.size());
  EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 5; }));
}

TEST(DecoderApi, BuffersTooSmallAreRefusedUntouched) {
  const std::vector<uint8_t> picture =
      Picture(PictureHeaderBytes(kA3, kIntra, 16, 16, 8, 0), FlatIntraBits(1, 9));
  Decoder decoder;
  // One byte short of the 512 that a 16x16 packed image needs.
  std::vector<uint8_t> output(2 * 16 * 16 - 1, 5);
  EXPECT_EQ(decoder.Decode(picture, kPackedOutput, output).reason, Reason::kBufferTooSmall);
  EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 5; }));
  // Only the V plane is short, by one sample. Once it is resized below, the same call succeeds, so
  // this was the sole cause of the refusal.
  std::vector<uint8_t> y(256), u(64), v(63), ry(256), ru(64), rv(64);
  output.resize(2 * 16 * 16);
  EXPECT_EQ(decoder.Decode(picture, kPackedOutput, {y, u, v}, {ry, ru, rv}, output).reason,
            Reason::kBufferTooSmall);
  v.resize(64);
  EXPECT_TRUE(decoder.Decode(picture, kPackedOutput, {y, u, v}, {ry, ru, rv}, output).ok());
  EXPECT_EQ(y[0], 9);
  // The last reference sample is checked too, because a kind A3 intra picture ends with the copy
  // from current to reference.
  EXPECT_EQ(ry[255], 9);
}

TEST(DecoderApi, DefaultOptionsNeedNoOutputBuffer) {
  Decoder decoder;
  EXPECT_TRUE(decoder.Decode(Picture(PictureHeaderBytes(kA3, kIntra, 16, 16, 8, 0), FlatIntraBits(1, 9)),
                             DecodeOptions{}).ok());
  // With no output image asked for, the picture is still decoded and can be read through shown().
  EXPECT_EQ(decoder.shown().y[0], 9);
}

TEST(DecoderApi, MovedFromDecoderRefusesCleanly) {
  const std::vector<uint8_t> picture = Picture(PictureHeaderBytes(kA3, kIntra, 16, 16, 8, 0), FlatIntraBits(1, 9));
  Decoder decoder;
  Decoder taken(std::move(decoder));
  std::vector<uint8_t> y(256), u(64), v(64), ry(256), ru(64), rv(64), output(512);
  EXPECT_EQ(decoder.Decode(picture, kPackedOutput, output).reason, Reason::kMovedFrom);  // NOLINT: use after move on purpose
  EXPECT_EQ(decoder.Decode(picture, {}, {y, u, v}, {ry, ru, rv}, output).reason, Reason::kMovedFrom);
  EXPECT_EQ(decoder.shown().y, nullptr);
  EXPECT_EQ(decoder.current().y, nullptr);
  EXPECT_EQ(decoder.reference().y, nullptr);
  // Reset on a moved-from decoder must do no harm; it is the move assignment below that makes the
  // object usable again.
  decoder.Reset();
  EXPECT_TRUE(taken.Decode(picture, {}).ok());
  decoder = std::move(taken);
  EXPECT_TRUE(decoder.Decode(picture, {}).ok());
}

TEST(DecoderApi, SizeLimitFromSettings) {
  const std::vector<uint8_t> picture = PictureHeaderBytes(kA3, kRepeat, 64, 8193, 8, 0);
  // The buffer has the full size for this picture, so the refusal comes from the size limit alone.
  std::vector<uint8_t> output(OutputSize(ReadPictureHeader(picture).header, OutputFormat::kPacked));
  EXPECT_EQ(Decoder().Decode(picture, kPackedOutput, output).reason, Reason::kPictureTooLarge);
  // 8208 is the width 8193 rounded up to a multiple of 16, or 513 macroblocks.
  EXPECT_TRUE(Decoder(Settings{8208, 64}).Decode(picture, kPackedOutput, output).ok());
}

TEST(DecoderApi, ShortPictures) {
  const std::vector<uint8_t> a3 = PictureHeaderBytes(kA3, kRepeat, 16, 16, 8, 0);
  // Every proper prefix of the 11-byte header, the empty one included, counts as short.
  for (size_t n = 0; n < a3.size(); ++n) {
    EXPECT_EQ(ReadPictureHeader(std::span(a3).first(n)).reason, Reason::kShortHeader) << n;
  }
  // Two bytes that already disagree are reported as a bad marker, even though the header is short
  // as well.
  EXPECT_EQ(ReadPictureHeader(std::vector<uint8_t>{0xA3, 0xA1}).reason, Reason::kMarker);
}

// Decodes the conformance stream with the flags of its name and returns all
// output images concatenated.
std::vector<uint8_t> DecodeAll(const std::vector<uint8_t>& stream, const DecodeOptions& options) {
  Decoder decoder;
  std::vector<uint8_t> all, output;
  for (size_t offset = 0; offset < stream.size();) {
    const std::span<const uint8_t> rest = std::span(stream).subspan(offset);
    output.resize(OutputSize(ReadPictureHeader(rest).header, options.output));
    const DecodeResult r = decoder.Decode(rest, options, output);
    // A failed picture ends the loop, and the images gathered so far are returned.
    if (!r.ok()) break;
    all.insert(all.end(), output.begin(), output.end());
    offset += r.bytes;
  }
  return all;
}

TEST(DecoderThreads, TwoDecodersOnTwoThreadsGiveTheSameBytes) {
  ZELK_SKIP_WITHOUT_SHARED();
  const std::string dir = std::string(ZELK_SHARED_DIR) + "/conformance/streams/";
  const std::vector<uint8_t> a = test::ReadFile(dir + "v04-A3-240x320-111.zelk");
  const std::vector<uint8_t> b = test::ReadFile(dir + "v10-A0-288x352-011.zelk");
  DecodeOptions options;
  options.deblock = options.watermark = true;
  options.output = OutputFormat::kBgr24;
  // The expected bytes are made first, on this thread alone.
  const std::vector<uint8_t> want_a = DecodeAll(a, options), want_b = DecodeAll(b, options);
  std::vector<uint8_t> got[4];
  // Each thread builds its own Decoder inside DecodeAll and writes its own element of got, so they
  // share only inputs that nobody changes. The order is a, b, b, a, hence the pairing of the
  // checks below.
  std::thread threads[4] = {
      std::thread([&] { got[0] = DecodeAll(a, options); }), std::thread([&] { got[1] = DecodeAll(b, options); }),
      std::thread([&] { got[2] = DecodeAll(b, options); }), std::thread([&] { got[3] = DecodeAll(a, options); })};
  // Joining comes before the reads of got, which would otherwise race with the threads. A thread
  // still joinable when destroyed would also end the program.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(got[0], want_a);
  EXPECT_EQ(got[3], want_a);
  EXPECT_EQ(got[1], want_b);
  EXPECT_EQ(got[2], want_b);
}

}  // namespace
}  // namespace zelk
