// Output images in every format, at any pitch and row order: each one holds
// the bytes of the original packed or bottom-up BGR image, laid out as the
// format says, and nothing between its rows is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dsp/dsp.h"
#include "decoder/output_image.h"
#include "dsp/convert.h"
#include "output/watermark.h"
#include "tests/support/test_support.h"

namespace zelk {
namespace {

// Fills the buffers before each write. Only the gaps between rows are searched for it, as picture
// bytes may have this value too.
constexpr uint8_t kUntouched = 0xEE;

// Random padded planes for an H x W picture.
struct RandomPlanes {
  // The samples hold Y, U and V back to back at padded size, and the views from planes() point
  // into them, so they are valid only while this object lives.
  PictureHeader header;
  std::vector<uint8_t> samples;
  RandomPlanes(int height, int width, uint32_t seed) {
    header.height = static_cast<uint16_t>(height);
    header.width = static_cast<uint16_t>(width);
    // The seed's lowest bit picks the order of the packed format: ExpectedRow takes 0 as YUY2 and
    // 1 as UYVY.
    header.output_layout = static_cast<uint8_t>(seed & 1);
    samples.resize(header.luma_size() + 2 * header.chroma_size());
    std::mt19937 rng(seed);
    for (uint8_t& s : samples) s = static_cast<uint8_t>(rng());
  }
  ConstPlanes planes() const {
    const uint8_t* y = samples.data();
    // The last member is the luma stride; the chroma stride is half of it.
    return {y, y + header.luma_size(), y + header.luma_size() + header.chroma_size(), header.padded_width()};
  }
};

// The original images, marked when asked: bottom-up BGR and packed.
std::vector<uint8_t> LegacyBgr(const RandomPlanes& p, bool watermark) {
  std::vector<uint8_t> image(RgbImageSize(p.header.height, p.header.width));
  ConvertToRgb24General(p.planes(), p.header.height, p.header.width, image.data());
  // The mark is applied after conversion, over the pixels in storage order, so it starts with the
  // bottom row of the picture.
  if (watermark) EmbedWatermark(image.data(), size_t{p.header.height} * p.header.width, kWatermarkSeed);
  return image;
}
std::vector<uint8_t> LegacyPacked(const RandomPlanes& p, bool yuy2, bool watermark) {
  const PictureHeader& h = p.header;
  std::vector<uint8_t> image(PackedImageSize(h.height, h.width));
  (yuy2 ? ConvertToYuy2General : ConvertToUyvyGeneral)(p.planes(), h.height, h.width, image.data());
  // The mark counts groups of three bytes, but packed pixels take only two, so the count is capped
  // at the groups that fit. An image of 2048 bytes for 1024 pixels gets 2048 / 3 = 682.
  if (watermark) EmbedWatermark(image.data(), std::min(size_t{h.height} * h.width, image.size() / 3), kWatermarkSeed);
  return image;
}

// Row `i` of plane `plane` as the format lays it out, from the original
// images and the planes.
std::vector<uint8_t> ExpectedRow(const RandomPlanes& p, OutputFormat f, int plane, int i, bool watermark) {
  // `i` counts picture rows from the top, whatever order the buffer stores them in. The result has
  // no pitch padding.
  const PictureHeader& h = p.header;
  const size_t row_bytes = OutputRowBytes(h, f, plane);
  if (f == OutputFormat::kI420) {
    const ConstPlanes c = p.planes();
    // Source rows are a padded width apart, but only the visible row_bytes are taken. The
    // watermark flag has no effect on this format.
    const uint8_t* src = plane == 0 ? c.y + i * c.padded_width : (plane == 1 ? c.u : c.v) + i * (c.padded_width / 2);
    return {src, src + row_bytes};
  }
  if (f == OutputFormat::kPacked || f == OutputFormat::kYuy2 || f == OutputFormat::kUyvy) {
    const bool yuy2 = f == OutputFormat::kYuy2 || (f == OutputFormat::kPacked && h.output_layout == 0);
    const std::vector<uint8_t> image = LegacyPacked(p, yuy2, watermark);
    return {image.begin() + i * row_bytes, image.begin() + (i + 1) * row_bytes};
  }
  const std::vector<uint8_t> bgr = LegacyBgr(p, watermark);
  // The legacy image is bottom-up, so with 17 rows picture row 0 is stored as row 16.
  const uint8_t* src = bgr.data() + 3 * size_t{h.width} * (h.height - 1 - i);
  const bool red_first = f == OutputFormat::kRgb || f == OutputFormat::kRgba;
  const bool alpha = f == OutputFormat::kBgra || f == OutputFormat::kRgba;
  std::vector<uint8_t> row;
  for (int j = 0; j < h.width; ++j, src += 3) {
    // Reordering and alpha come after the mark, so all RGB formats carry the mark of the bottom-up
    // BGR image, whatever their own byte or row order.
    row.insert(row.end(), {red_first ? src[2] : src[0], src[1], red_first ? src[0] : src[2]});
    if (alpha) row.push_back(255);
  }
  return row;
}

struct Layout {
  OutputFormat format;
  size_t padding;  // bytes of pitch past each row; 0 leaves the pitch 0
  bool bottom_up;
};

// Checks each combination of size, layout and watermark in two ways: a gapless image copied into
// the layout, and the layout written directly by each Dsp table. Direct rows are compared with the
// legacy conversion, then the whole buffers with the copy.
TEST(OutputFormats, EveryFormatPitchAndRowOrderHoldsTheOriginalBytes) {
  const Layout layouts[] = {
      {OutputFormat::kPacked, 0, false}, {OutputFormat::kPacked, 7, false}, {OutputFormat::kBgr24, 0, false},
      {OutputFormat::kBgr24, 5, false},  {OutputFormat::kBgr, 0, false},    {OutputFormat::kBgr, 13, true},
      {OutputFormat::kRgb, 0, false},    {OutputFormat::kRgb, 64, true},    {OutputFormat::kBgra, 0, true},
      {OutputFormat::kBgra, 3, false},   {OutputFormat::kRgba, 0, false},   {OutputFormat::kRgba, 32, true},
      {OutputFormat::kYuy2, 0, false},   {OutputFormat::kUyvy, 9, false},   {OutputFormat::kI420, 0, false},
      {OutputFormat::kI420, 11, false}};
  std::vector<const Dsp*> tables = {&PlainDsp(), &BestDsp()};
  for (const Dsp* t : {Sse2Dsp(), Avx2Dsp(), Avx512Dsp()}) {
    // A table that is null is left out.
    if (t) tables.push_back(t);
  }
  uint32_t seed = 1;
  // Besides ordinary sizes these cover odd widths and heights, a single pixel, and a picture with
  // no rows, for which the buffers are empty and the row checks don't run.
  for (const auto& [height, width] : {std::pair{16, 64}, {17, 35}, {1, 1}, {2, 33}, {48, 80}, {0, 16}}) {
    for (const Layout& l : layouts) {
      for (const bool watermark : {false, true}) {
        const RandomPlanes p(height, width, seed++);
        const PictureHeader& h = p.header;
        const int planes = l.format == OutputFormat::kI420 ? 3 : 1;
        // One buffer per plane, each row `padding` bytes longer.
        std::vector<std::vector<uint8_t>> buffers(planes);
        OutputImage image;
        image.bottom_up = l.bottom_up;
        for (int k = 0; k < planes; ++k) {
          const size_t pitch = OutputRowBytes(h, l.format, k) + l.padding;
          // The last row gets its padding as well, so a write past the end of that row is caught
          // like the others.
          buffers[k].assign(pitch * OutputRows(h, l.format, k), kUntouched);
          image.plane[k] = buffers[k];
          // Without padding the pitch stays 0, which tests that 0 is taken to mean rows back to
          // back.
          image.pitch[k] = l.padding ? pitch : 0;
        }
        // kBgr24 is stored bottom-up without the flag being set, while the packed and I420 formats
        // keep their row order even with it.
        const bool rgb_bottom_up = l.format == OutputFormat::kBgr24 ||
                                   (l.bottom_up && l.format != OutputFormat::kPacked &&
                                    l.format != OutputFormat::kYuy2 && l.format != OutputFormat::kUyvy &&
                                    l.format != OutputFormat::kI420);
        // The image with rows back to back, copied into the layout, gives
        // the same bytes as writing the layout directly.
        std::vector<uint8_t> tight(OutputSize(h, l.format));
        OutputTarget tight_target;
        ASSERT_EQ(ResolveOutput(h, l.format, std::span<uint8_t>(tight), tight_target), Reason::kNone);
        WriteOutput(PlainDsp(), p.planes(), h, tight_target, watermark);
        for (auto& b : buffers) std::fill(b.begin(), b.end(), kUntouched);
        ASSERT_EQ(CopyOutputImage(h, l.format, tight, image), Reason::kNone);
        // Kept aside because the buffers are refilled for each table below.
        const std::vector<std::vector<uint8_t>> copied = buffers;
        // A source one byte short must be refused. An empty image can't be made shorter, so there
        // the copy succeeds with nothing to do.
        EXPECT_EQ(CopyOutputImage(h, l.format, std::span(tight).first(tight.size() - (tight.empty() ? 0 : 1)), image),
                  tight.empty() ? Reason::kNone : Reason::kBufferTooSmall);
        for (const Dsp* dsp : tables) {
          // Clears the previous table's output, which would otherwise hide bytes this table fails
          // to write.
          for (auto& b : buffers) std::fill(b.begin(), b.end(), kUntouched);
          OutputTarget target;
          ASSERT_EQ(ResolveOutput(h, l.format, image, target), Reason::kNone);
          WriteOutput(*dsp, p.planes(), h, target, watermark);
          for (int k = 0; k < planes; ++k) {
            const size_t row_bytes = OutputRowBytes(h, l.format, k), pitch = row_bytes + l.padding;
            const size_t rows = OutputRows(h, l.format, k);
            for (size_t i = 0; i < rows; ++i) {
              // Finds picture row i in the buffer: with 17 rows stored bottom-up, row 0 starts at
              // 16 * pitch.
              const size_t at = pitch * (rgb_bottom_up ? rows - 1 - i : i);
              const std::vector<uint8_t> got(buffers[k].begin() + at, buffers[k].begin() + at + row_bytes);
              ASSERT_EQ(got, ExpectedRow(p, l.format, k, static_cast<int>(i), watermark))
                  << h.height << "x" << h.width << " format " << int(l.format) << " padding " << l.padding
                  << " plane " << k << " row " << i << " watermark " << watermark;
              ASSERT_TRUE(std::all_of(buffers[k].begin() + at + row_bytes, buffers[k].begin() + at + pitch,
                                      [](uint8_t b) { return b == kUntouched; }));
            }
          }
          ASSERT_EQ(buffers, copied) << "copied from the image without gaps";
        }
      }
    }
  }
}

TEST(OutputFormats, BuffersThatDoNotFitAreRefused) {
  PictureHeader h;
  h.height = 3;
  h.width = 5;
  std::vector<uint8_t> buffer(1000);
  // Only resolves the target; no picture is written, so the impossible pitches below never reach
  // memory.
  auto fits = [&](OutputFormat f, OutputImage image) {
    OutputTarget t;
    return ResolveOutput(h, f, image, t) == Reason::kNone;
  };
  // Offers just the first `bytes` of the buffer as one span and sets the pitch of plane 0 alone.
  auto with_pitch = [&](size_t bytes, size_t pitch) {
    OutputImage image(std::span<uint8_t>(buffer).first(bytes));
    image.pitch[0] = pitch;
    return image;
  };
  // The last row needs only its own bytes.
  EXPECT_TRUE(fits(OutputFormat::kRgba, with_pitch(2 * 32 + 20, 32)));
  // A row of 5 RGBA pixels is 20 bytes, so three rows at pitch 32 need 2 * 32 + 20 = 84; this is
  // one less.
  EXPECT_FALSE(fits(OutputFormat::kRgba, with_pitch(2 * 32 + 19, 32)));
  EXPECT_FALSE(fits(OutputFormat::kRgba, with_pitch(1000, 19)));  // rows would overlap
  // The size sum must not wrap: two such pitches plus a 15-byte row come to 13 in size_t
  // arithmetic, which would seem to fit in 1000.
  EXPECT_FALSE(fits(OutputFormat::kRgb, with_pitch(1000, SIZE_MAX / 2)));
  // One more than a signed offset can hold. Doubled, it wraps to 0, so an unchecked sum would ask
  // for only 15 bytes.
  EXPECT_FALSE(fits(OutputFormat::kRgb, with_pitch(1000, size_t{PTRDIFF_MAX} + 1)));
  EXPECT_TRUE(fits(OutputFormat::kYuy2, with_pitch(OutputSize(h, OutputFormat::kYuy2), 0)));
  EXPECT_FALSE(fits(OutputFormat::kYuy2, with_pitch(OutputSize(h, OutputFormat::kYuy2) - 1, 0)));
  // I420 in one buffer: 5x3 Y, then 3x2 U and V.
  EXPECT_EQ(OutputSize(h, OutputFormat::kI420), 15u + 6 + 6);
  EXPECT_TRUE(fits(OutputFormat::kI420, with_pitch(27, 0)));
  EXPECT_FALSE(fits(OutputFormat::kI420, with_pitch(26, 0)));
  EXPECT_FALSE(fits(OutputFormat::kI420, with_pitch(1000, SIZE_MAX / 2)));
  // Three planes, one too small.
  OutputImage planes;
  // The planes lie apart in the buffer and are checked one by one against 15, 6 and 6 bytes, so a
  // V plane of 5 fails although the buffer has room to spare.
  planes.plane[0] = std::span<uint8_t>(buffer).first(15);
  planes.plane[1] = std::span<uint8_t>(buffer).subspan(100, 6);
  planes.plane[2] = std::span<uint8_t>(buffer).subspan(200, 5);
  EXPECT_FALSE(fits(OutputFormat::kI420, planes));
  planes.plane[2] = std::span<uint8_t>(buffer).subspan(200, 6);
  EXPECT_TRUE(fits(OutputFormat::kI420, planes));
}

}  // namespace
}  // namespace zelk
