/*
 * Works out the byte layout of each output format, fits it to the caller's buffers and writes the
 * decoded planes there. OutputRowBytes and OutputRows define the layout, and every other size here
 * is built on them. ResolveOutput must succeed first: it does the bounds checks and leaves a row 0
 * pointer and a signed pitch per plane. WriteOutput and the marking then follow those without
 * checking sizes again, so they need the same header. CopyOutputImage takes the same path for an
 * image that is already converted.
 */
#include "decoder/output_image.h"

#include <cstring>
#include <limits>

#include "dsp/convert_rows.h"
#include "output/watermark.h"

namespace zelk {
namespace {

int PlaneCount(OutputFormat format) {
  switch (format) {
    case OutputFormat::kNone: return 0;
    case OutputFormat::kI420: return 3;
    default: return 1;
  }
}

// Zero marks the formats without whole bytes per pixel, which is how IsRgb tells the two groups
// apart.
size_t PixelBytes(OutputFormat format) {
  switch (format) {
    case OutputFormat::kBgr24:
    case OutputFormat::kBgr:
    case OutputFormat::kRgb: return 3;
    case OutputFormat::kBgra:
    case OutputFormat::kRgba: return 4;
    default: return 0;
  }
}

bool IsRgb(OutputFormat format) { return PixelBytes(format) != 0; }

// Bytes a plane of `rows` rows `pitch` apart takes: the last row needs only
// its own bytes. False on overflow.
bool PlaneBytes(size_t rows, size_t pitch, size_t row_bytes, size_t& bytes) {
  // Without this, rows - 1 would wrap around to a huge count.
  if (rows == 0) {
    bytes = 0;
    return true;
  }
  // Three rows of 6 bytes at pitch 10 take 2 * 10 + 6 = 26 bytes, not 30.
  return !__builtin_mul_overflow(rows - 1, pitch, &bytes) && !__builtin_add_overflow(bytes, row_bytes, &bytes);
}

size_t PitchOrRow(size_t pitch, size_t row_bytes) { return pitch != 0 ? pitch : row_bytes; }

// One buffer holding all three I420 planes, each plane's rows whole.
bool SplitI420(const PictureHeader& h, const OutputImage& image, OutputImage& split) {
  split = image;
  std::span<uint8_t> rest = image.plane[0];
  for (int p = 0; p < 2; ++p) {
    size_t bytes = 0;
    const size_t pitch = PitchOrRow(image.pitch[p], OutputRowBytes(h, OutputFormat::kI420, p));
    // Planes 0 and 1 take their full pitch for the last row too, since the next plane starts after
    // it. The size test must come before first(), which requires that many bytes to be there.
    if (__builtin_mul_overflow(OutputRows(h, OutputFormat::kI420, p), pitch, &bytes) || bytes > rest.size()) {
      return false;
    }
    split.plane[p] = rest.first(bytes);
    rest = rest.subspan(bytes);
  }
  // The last plane gets whatever remains, even too little; ResolveOutput's loop checks it like any
  // other plane.
  split.plane[2] = rest;
  return true;
}

// The legacy marking: pixel k's byte c is byte 3k + c of the image as if
// its rows had no gaps, for as many whole pixels as the image holds.
void MarkPacked(const PictureHeader& h, const OutputTarget& t) {
  const size_t row_bytes = OutputRowBytes(h, OutputFormat::kYuy2);
  // A packed pixel takes two bytes but a mark steps three, so the image's size sets the limit: a 6
  // x 2 picture has 24 bytes and gets 8 marks, not 12.
  const size_t pixels = std::min(size_t{h.height} * h.width, OutputSize(h, OutputFormat::kYuy2) / 3);
  WatermarkSequence marks(kWatermarkSeed);
  for (size_t k = 0; k < pixels; ++k) {
    const WatermarkSequence::Mark m = marks.Next();
    const size_t at = 3 * k + m.channel;
    // With 12-byte rows, pixel 4 and channel 1 give byte 13, which is row 1, byte 1; the pitch
    // then skips any gap.
    uint8_t& byte = t.rows[0][static_cast<ptrdiff_t>(at / row_bytes) * t.pitch[0] + at % row_bytes];
    byte = SetWatermarkBit(byte, m.position, m.bit);
  }
}

// The marks of the bottom-up BGR image on the same pixels and colours:
// pixel k is picture row H - 1 - k / W, column k % W; channel 0 is blue,
// 1 green, 2 red.
void MarkRgb(const PictureHeader& h, const OutputTarget& t) {
  const size_t bytes = PixelBytes(t.format);
  const bool red_first = t.format == OutputFormat::kRgb || t.format == OutputFormat::kRgba;
  const int offsets[3] = {red_first ? 2 : 0, 1, red_first ? 0 : 2};
  WatermarkSequence marks(kWatermarkSeed);
  // The sequence yields its marks in order, so the walk must start at the bottom picture row and
  // draw one mark per pixel, whichever way the rows lie in memory.
  for (int i = h.height - 1; i >= 0; --i) {
    uint8_t* row = t.rows[0] + i * t.pitch[0];
    for (int j = 0; j < h.width; ++j) {
      const WatermarkSequence::Mark m = marks.Next();
      uint8_t& byte = row[j * bytes + offsets[m.channel]];
      byte = SetWatermarkBit(byte, m.position, m.bit);
    }
  }
}

void Mark(const PictureHeader& h, const OutputTarget& t) {
  if (t.legacy) {
    const bool rgb = t.format == OutputFormat::kBgr;
    const size_t pixels = size_t{h.height} * h.width;
    // The one-walk marking needs the lowest address, but a bottom-up image has rows[0] at its last
    // row. With 3 rows of 12 bytes, rows[0] is at 24 and the pitch is -12, so 2 * -12 leads back
    // to 0. With height 0 the pointer was never moved and must stay.
    uint8_t* image = rgb && h.height > 0 ? t.rows[0] + (h.height - 1) * t.pitch[0] : t.rows[0];
    EmbedWatermark(image, rgb ? pixels : std::min(pixels, OutputSize(h, OutputFormat::kYuy2) / 3),
                   kWatermarkSeed);
  } else if (IsRgb(t.format)) {
    MarkRgb(h, t);
  } else if (t.format == OutputFormat::kYuy2 || t.format == OutputFormat::kUyvy) {
    MarkPacked(h, t);
  }
}

// Packed rows through the kernel that writes them back to back: one call
// for the whole image when there are no gaps, else one per row.
void WritePacked(size_t (*convert)(const ConstPlanes&, int, int, uint8_t*), const ConstPlanes& planes,
                 const PictureHeader& h, const OutputTarget& t) {
  if (t.pitch[0] == static_cast<ptrdiff_t>(OutputRowBytes(h, t.format))) {
    convert(planes, h.height, h.width, t.rows[0]);
    return;
  }
  for (int i = 0; i < h.height; ++i) {
    // Two picture rows share a chroma row, so rows 4 and 5 both read chroma row 2.
    const ConstPlanes row = {planes.y + i * planes.padded_width, planes.u + (i / 2) * (planes.padded_width / 2),
                             planes.v + (i / 2) * (planes.padded_width / 2), planes.padded_width};
    convert(row, 1, h.width, t.rows[0] + i * t.pitch[0]);
  }
}

void WriteI420(const ConstPlanes& planes, const PictureHeader& h, const OutputTarget& t) {
  const uint8_t* src[3] = {planes.y, planes.u, planes.v};
  for (int p = 0; p < 3; ++p) {
    CopyPlaneRows(src[p], p == 0 ? planes.padded_width : planes.padded_width / 2,
                  static_cast<int>(OutputRows(h, OutputFormat::kI420, p)), OutputRowBytes(h, OutputFormat::kI420, p),
                  t.rows[p], t.pitch[p]);
  }
}

}  // namespace

// Odd widths round up to a whole chroma sample: width 5 gives 12 bytes packed, 5, 3 and 3 for
// I420, and 15 for BGR. A plane the format lacks has 0 bytes.
size_t OutputRowBytes(const PictureHeader& h, OutputFormat format, int plane) {
  const size_t width = h.width, chroma_width = (width + 1) / 2;
  if (plane < 0 || plane >= PlaneCount(format)) return 0;
  switch (format) {
    case OutputFormat::kPacked:
    case OutputFormat::kYuy2:
    case OutputFormat::kUyvy: return 4 * chroma_width;
    case OutputFormat::kI420: return plane == 0 ? width : chroma_width;
    default: return PixelBytes(format) * width;
  }
}

size_t OutputRows(const PictureHeader& h, OutputFormat format, int plane) {
  if (plane < 0 || plane >= PlaneCount(format)) return 0;
  return plane == 0 ? h.height : (size_t{h.height} + 1) / 2;
}

// The size without gaps: a 5 x 3 I420 picture takes 15 + 6 + 6 = 27 bytes.
size_t OutputSize(const PictureHeader& h, OutputFormat format) {
  size_t bytes = 0;
  for (int p = 0; p < PlaneCount(format); ++p) bytes += OutputRows(h, format, p) * OutputRowBytes(h, format, p);
  return bytes;
}

Reason ResolveOutput(const PictureHeader& h, OutputFormat format, const OutputImage& given, OutputTarget& t) {
  t = {};
  OutputImage image = given;
  // Only when both chroma planes are empty is plane 0 taken as one shared buffer.
  if (format == OutputFormat::kI420 && given.plane[1].empty() && given.plane[2].empty() &&
      !SplitI420(h, given, image)) {
    return Reason::kBufferTooSmall;
  }
  bool bottom_up = IsRgb(format) && given.bottom_up;
  switch (format) {
    case OutputFormat::kPacked: t.format = h.output_layout == 0 ? OutputFormat::kYuy2 : OutputFormat::kUyvy; break;
    case OutputFormat::kBgr24:
      t.format = OutputFormat::kBgr;
      bottom_up = true;
      break;
    default: t.format = format; break;
  }
  for (int p = 0; p < PlaneCount(format); ++p) {
    const size_t row_bytes = OutputRowBytes(h, format, p), rows = OutputRows(h, format, p);
    const size_t pitch = PitchOrRow(image.pitch[p], row_bytes);
    size_t bytes = 0;
    // The upper limit keeps the pitch representable as ptrdiff_t, so that the cast and the
    // negation below hold.
    if (pitch < row_bytes || pitch > size_t{std::numeric_limits<ptrdiff_t>::max()} ||
        !PlaneBytes(rows, pitch, row_bytes, bytes) || image.plane[p].size() < bytes) {
      return Reason::kBufferTooSmall;
    }
    t.rows[p] = image.plane[p].data();
    t.pitch[p] = static_cast<ptrdiff_t>(pitch);
    // Row 0 moves to the last row in memory: 3 rows at pitch 16 start at byte 32 and step by -16.
    // With no rows, rows - 1 would wrap.
    if (bottom_up && rows > 0) {
      t.rows[p] += (rows - 1) * pitch;
      t.pitch[p] = -t.pitch[p];
    }
  }
  // This tests the pitch as given, since t.pitch may be negative by now. A plain kBgr image is not
  // legacy, even bottom-up and without gaps.
  t.legacy = (format == OutputFormat::kPacked || format == OutputFormat::kBgr24) &&
             (image.pitch[0] == 0 || image.pitch[0] == OutputRowBytes(h, format));
  return Reason::kNone;
}

// The source has no gaps, whatever the pitch of the destination. For kBgr24 both sides are
// bottom-up: picture row 0 of 3 is read from span row 2 and written to the last row in memory.
Reason CopyOutputImage(const PictureHeader& h, OutputFormat format, std::span<const uint8_t> image,
                       const OutputImage& to) {
  OutputTarget t;
  if (image.size() < OutputSize(h, format)) return Reason::kBufferTooSmall;
  if (const Reason fits = ResolveOutput(h, format, to, t); fits != Reason::kNone) return fits;
  const uint8_t* plane = image.data();
  for (int p = 0; p < PlaneCount(format); ++p) {
    const size_t row_bytes = OutputRowBytes(h, format, p), rows = OutputRows(h, format, p);
    for (size_t i = 0; i < rows; ++i) {
      // The legacy BGR image lies bottom row first in the span too.
      const size_t from = format == OutputFormat::kBgr24 ? rows - 1 - i : i;
      std::memcpy(t.rows[p] + static_cast<ptrdiff_t>(i) * t.pitch[p], plane + from * row_bytes, row_bytes);
    }
    plane += rows * row_bytes;
  }
  return Reason::kNone;
}

void WriteOutput(const Dsp& dsp, const ConstPlanes& planes, const PictureHeader& h, const OutputTarget& t,
                 bool watermark) {
  switch (t.format) {
    case OutputFormat::kNone: return;
    // Returns before the marking, so I420 output carries no watermark.
    case OutputFormat::kI420: WriteI420(planes, h, t); return;
    case OutputFormat::kYuy2: WritePacked(dsp.convert_yuy2, planes, h, t); break;
    case OutputFormat::kUyvy: WritePacked(dsp.convert_uyvy, planes, h, t); break;
    case OutputFormat::kBgr:
      if (t.legacy) {
        // This converter takes no pitch and gets the lowest address, found as in Mark; the others
        // get picture row 0 and a signed pitch.
        dsp.convert_rgb24(planes, h.height, h.width, h.height > 0 ? t.rows[0] + (h.height - 1) * t.pitch[0] : t.rows[0]);
      } else {
        dsp.convert_bgr(planes, h.height, h.width, t.rows[0], t.pitch[0]);
      }
      break;
    case OutputFormat::kRgb: dsp.convert_rgb(planes, h.height, h.width, t.rows[0], t.pitch[0]); break;
    case OutputFormat::kBgra: dsp.convert_bgra(planes, h.height, h.width, t.rows[0], t.pitch[0]); break;
    case OutputFormat::kRgba: dsp.convert_rgba(planes, h.height, h.width, t.rows[0], t.pitch[0]); break;
    case OutputFormat::kPacked:
    case OutputFormat::kBgr24: return;  // resolved away
  }
  if (watermark) Mark(h, t);
}

}  // namespace zelk
