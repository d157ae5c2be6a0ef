/*
 * Turns decoded pictures into Y4M, PNG or raw bytes, and holds the parsers for output names,
 * number patterns and frame rates that go with them. DecoderOutputFor tells what the stream reader
 * has to produce for a kind, and MakePictureWriter builds the matching writer, so both must be
 * given the same kind. A writer then takes one Write or WriteBlank per picture and a Finish at the
 * end. Bytes go through an OutputFile, which remembers its first failure; that is why some results
 * in the middle of a picture are not looked at.
 */
#include "tools/picture_writers.h"

#if ZELK_HAVE_PNG
#include <png.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "tools/cli.h"

namespace zelk::tool {
namespace {

constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;

// "25", "7.5", "29.97" as a fraction: the decimal's exact value, or
// M*1000/1001 when the decimal is that rate rounded to its digits.
std::optional<FrameRate> ParseDecimalRate(const char* text) {
  const char* dot = std::strchr(text, '.');
  const std::string whole = dot ? std::string(text, dot) : std::string(text);
  const std::string fraction = dot ? std::string(dot + 1) : std::string();
  const auto w = ParseCount(whole.c_str());
  const auto f = fraction.empty() ? std::optional<int>(0) : ParseCount(fraction.c_str());
  // "25." is refused, and so are more than six decimals, which bounds the power of ten below at
  // 1000000.
  if (!w || !f || (dot && fraction.empty()) || fraction.size() > 6) return std::nullopt;
  int64_t denominator = 1;
  for (size_t i = 0; i < fraction.size(); ++i) denominator *= 10;
  const int64_t numerator = int64_t{*w} * denominator + *f;
  // The limit applies before the fraction is reduced: 3000.000000 has the numerator 3000000000 and
  // is refused, while 3000 is accepted.
  if (numerator == 0 || numerator > INT32_MAX) return std::nullopt;
  // 29.97 is 30 * 1000/1001 rounded to two places: within half a unit of
  // its last digit of that rate.
  const int64_t m = (numerator * 1001 + 500 * denominator) / (1000 * denominator);
  // For 29.97 the fraction is 2997/100 and m is 30; 2997 * 1001 and 30 * 1000 * 100 differ by 3,
  // so the result is 30000/1001. For 25.00 the difference is 2500, well over the limit, and it
  // stays 25/1. When m is a multiple of 1001 the rate is a whole number, as 1000.00 is, and needs
  // no such fraction.
  if (fraction.size() >= 2 && m > 0 && m * 1000 % 1001 != 0 &&
      std::llabs(numerator * 1001 - m * 1000 * denominator) * 2 <= 1001) {
    return FrameRate{int(m * 1000), 1001};
  }
  // 7.5 arrives as 75/10 and leaves as 15/2.
  const int64_t divisor = std::gcd(numerator, denominator);
  return FrameRate{int(numerator / divisor), int(denominator / divisor)};
}

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Position and length of the one number conversion, or nullopt.
std::optional<std::pair<size_t, size_t>> FindConversion(const std::string& pattern) {
  std::optional<std::pair<size_t, size_t>> found;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    // "%%" is a literal percent sign; both characters are passed over so that the second does not
    // start a conversion.
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9') ++end;
    // Takes "%d" with up to three digits of width. Anything else after a percent sign, or a second
    // conversion, makes the whole pattern invalid. For "f%03d.png" the result is position 1 and
    // length 4.
    if (end >= pattern.size() || pattern[end] != 'd' || end - i > 4 || found) return std::nullopt;
    found = std::make_pair(i, end + 1 - i);
    i = end;
  }
  return found;
}

// Y4M: a stream header, then "FRAME" and the Y, U and V planes of W x H,
// ceil(W/2) x ceil(H/2) samples per picture.
class Y4mWriter final : public PictureWriter {
 public:
  // The header is only composed here and goes out with the first frame, so nothing is written
  // before there is a picture. Chroma sizes round up: a width of 175 gives 88.
  Y4mWriter(OutputFile& out, const PictureHeader& g, const Timing& t)
      : out_(out), width_(g.width), height_(g.height), chroma_width_((g.width + 1) / 2),
        chroma_height_((g.height + 1) / 2) {
    header_ = "YUV4MPEG2 W" + std::to_string(width_) + " H" + std::to_string(height_) + " F" +
              std::to_string(t.rate.numerator) + ":" + std::to_string(t.rate.denominator) + " I" +
              t.interlace + " A" + std::to_string(t.aspect_width) + ":" +
              std::to_string(t.aspect_height) + " C420jpeg\n";
  }

  bool Write(size_t, const StreamReader& reader) override {
    // Takes the reconstructed planes and not reader.output(), which is why DecoderOutputFor asks
    // for no output format for Y4M.
    const PictureView v = reader.shown();
    StartFrame();
    WritePlane(v.y, v.luma_stride, width_, height_);
    WritePlane(v.u, v.chroma_stride, chroma_width_, chroma_height_);
    return WritePlane(v.v, v.chroma_stride, chroma_width_, chroma_height_);
  }
  bool WriteBlank(size_t) override {
    const size_t luma = size_t(width_) * height_, chroma = size_t(chroma_width_) * chroma_height_;
    // The vector starts out as all chroma and the luma part is then overwritten. At 176x144 that
    // is 25344 bytes of 16 followed by 12672 of 128.
    std::vector<uint8_t> frame(luma + 2 * chroma, kNeutralChroma);
    std::fill_n(frame.begin(), luma, kBlackLuma);
    StartFrame();
    return out_.Write(frame);
  }
  bool Finish() override { return out_.Commit(); }

 private:
  void StartFrame() {
    // An empty header_ means that it has been written; every later frame gets only its FRAME line.
    if (!header_.empty()) {
      out_.Write(header_);
      header_.clear();
    }
    out_.Write(std::string_view("FRAME\n"));
  }
  // The picture's part of a padded plane: one write when no column is cut.
  bool WritePlane(const uint8_t* plane, int stride, int width, int height) {
    if (stride == width) return out_.Write(std::span(plane, size_t(width) * height));
    // With a stride wider than the picture the padding must stay out of the file, so each row is
    // written by itself. A failed row makes the later writes do nothing, and ok() reports it at
    // the end.
    for (int row = 0; row < height; ++row) {
      out_.Write(std::span(plane + ptrdiff_t{row} * stride, size_t(width)));
    }
    return out_.ok();
  }

  OutputFile& out_;
  int width_, height_, chroma_width_, chroma_height_;
  std::string header_;
};

// The reader's output bytes; for a forced packed order, pictures whose
// layout byte names the other order get each byte pair swapped, which turns
// Y U Y V into U Y V Y and back.
class RawWriter final : public PictureWriter {
 public:
  RawWriter(OutputFile& out, OutputKind kind, size_t bytes) : out_(out), kind_(kind), bytes_(bytes) {}

  bool Write(size_t, const StreamReader& reader) override {
    const std::span<const uint8_t> out = reader.output();
    if (!NeedsSwap(reader.output_header().output_layout)) return out_.Write(out);
    // The reader's output is read-only, so the swap works on a copy. The buffer is a member so
    // that its memory serves the next picture too.
    swapped_.assign(out.begin(), out.end());
    for (size_t i = 0; i + 1 < swapped_.size(); i += 2) std::swap(swapped_[i], swapped_[i + 1]);
    return out_.Write(swapped_);
  }
  bool WriteBlank(size_t) override { return out_.Write(std::vector<uint8_t>(bytes_, 0)); }
  bool Finish() override { return out_.Commit(); }

 private:
  bool NeedsSwap(uint8_t layout) const {
    // Layout 0 is Y U Y V and layout 1 is U Y V Y. The packed and bgr24 kinds never match, so
    // their bytes pass unchanged.
    return (kind_ == OutputKind::kYuy2 && layout == 1) || (kind_ == OutputKind::kUyvy && layout == 0);
  }

  OutputFile& out_;
  OutputKind kind_;
  // Length of a blank picture only; Write goes by the length of the reader's output.
  size_t bytes_;
  std::vector<uint8_t> swapped_;
};

#if ZELK_HAVE_PNG
// libpng reports an error by jumping back to the setjmp in WritePngTo; the
// message is kept for the caller.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  // libpng does not allow its error handler to return. The jump runs no destructors, so the
  // message must be stored in the caller's string first.
  png_longjmp(png, 1);
}
// Given to libpng in place of its default handler, which would print warnings on standard error.
void OnPngWarning(png_structp, png_const_charp) {}

// One 8-bit RGB PNG from bottom-up BGR, written to `file` through libpng's
// own stream calls: the file stays the caller's, whatever happens. Nothing
// here needs unwinding when libpng jumps out.
bool WritePngTo(std::FILE* file, const uint8_t* bgr, int width, int height, std::string& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    error = "out of memory";
    return false;
  }
  // Returns 0 when set and 1 after OnPngError jumps here. It must precede the calls below, which
  // can fail; png and info do not change after it, so they are still valid for the cleanup.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The samples are blue first while PNG stores red first; libpng swaps them as the rows are
  // written.
  png_set_bgr(png);
  const size_t stride = 3 * size_t(width);
  // PNG rows run from top to bottom, so the last row in memory goes first. Rows are 3 * width
  // bytes with no padding between them.
  for (int row = height - 1; row >= 0; --row) png_write_row(png, bgr + size_t(row) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// One PNG per picture, each a complete output file of its own; "-" writes
// them all to standard output.
class PngWriter final : public PictureWriter {
 public:
  PngWriter(OutputFile& out, std::string pattern, const PictureHeader& g)
      : out_(out), pattern_(std::move(pattern)), width_(g.width), height_(g.height) {}

  bool Write(size_t index, const StreamReader& reader) override {
    return WritePng(index, reader.output().data());
  }
  bool WriteBlank(size_t index) override {
    const std::vector<uint8_t> black(3 * size_t(width_) * height_, 0);
    return WritePng(index, black.data());
  }
  // Files named by a pattern were committed one by one in WritePng; only the shared standard
  // output is still open.
  bool Finish() override { return pattern_ != "-" || out_.Commit(); }

 private:
  bool WritePng(size_t index, const uint8_t* bgr) {
    if (pattern_ == "-") return WriteInto(out_, bgr);
    // Shares out_'s context, so no picture can overwrite an input either. If a step below fails,
    // the destructor discards the unfinished file.
    OutputFile file(out_.context());
    // ExpandNumberPattern may only be called on a pattern with a conversion, hence the test.
    const std::string path = IsNumberPattern(pattern_) ? ExpandNumberPattern(pattern_, index) : pattern_;
    return file.Open(path) && WriteInto(file, bgr) && file.Commit();
  }
  bool WriteInto(OutputFile& file, const uint8_t* bgr) {
    std::string error;
    if (!WritePngTo(file.file(), bgr, width_, height_, error)) {
      // libpng wrote to the FILE itself, so the OutputFile has to be told of the failure. "Write
      // Error" names no cause, and the text for errno is used in its place.
      return file.Fail(std::strcmp(error.c_str(), "Write Error") == 0 ? std::strerror(errno) : error);
    }
    return file.ok();
  }

  OutputFile& out_;
  std::string pattern_;
  int width_, height_;
};
#endif

}  // namespace

std::optional<OutputKind> OutputKindNamed(const std::string& name) {
  constexpr std::pair<const char*, OutputKind> kNames[] = {
      {"y4m", OutputKind::kY4m},   {"png", OutputKind::kPng},   {"packed", OutputKind::kPacked},
      {"yuy2", OutputKind::kYuy2}, {"uyvy", OutputKind::kUyvy}, {"bgr24", OutputKind::kBgr24},
  };
  for (const auto& [n, kind] : kNames) {
    if (name == n) return kind;
  }
  return std::nullopt;
}

std::optional<OutputKind> OutputKindOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A name without an extension means Y4M, and a leading dot does not start one: "clip", ".clip"
  // and "dir.png/clip" all give Y4M. An unknown extension such as "clip.avi" gives nullopt
  // instead.
  if (path == "-" || dot == std::string::npos || dot == 0) return OutputKind::kY4m;
  constexpr std::pair<const char*, OutputKind> kExtensions[] = {
      {".y4m", OutputKind::kY4m},   {".png", OutputKind::kPng},   {".yuy2", OutputKind::kYuy2},
      {".uyvy", OutputKind::kUyvy}, {".bgr", OutputKind::kBgr24},
  };
  for (const auto& [extension, kind] : kExtensions) {
    if (EndsWith(name, extension)) return kind;
  }
  return std::nullopt;
}

OutputFormat DecoderOutputFor(OutputKind kind) {
  switch (kind) {
    // Y4mWriter reads the planes directly. The three packed kinds share one format, and RawWriter
    // puts the bytes in the order asked for.
    case OutputKind::kY4m: return OutputFormat::kNone;
    case OutputKind::kPng:
    case OutputKind::kBgr24: return OutputFormat::kBgr24;
    case OutputKind::kPacked:
    case OutputKind::kYuy2:
    case OutputKind::kUyvy: break;
  }
  return OutputFormat::kPacked;
}

bool IsNumberPattern(const std::string& pattern) { return FindConversion(pattern).has_value(); }

// The pattern must satisfy IsNumberPattern, since the result of FindConversion is used unchecked.
// "f%03d.png" with 42 gives "f042.png". Padding is with zeros for "%3d" as well, and a number
// longer than the width is kept whole.
std::string ExpandNumberPattern(const std::string& pattern, size_t number) {
  const auto [at, length] = *FindConversion(pattern);
  const int width = length > 2 ? std::stoi(pattern.substr(at + 1, length - 2)) : 0;
  std::string digits = std::to_string(number);
  if (digits.size() < size_t(width)) digits.insert(0, size_t(width) - digits.size(), '0');
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (i == at) {
      out += digits;
      // Together with the loop's own step this passes over the whole conversion.
      i += length - 1;
    } else {
      out += pattern[i];
      if (pattern[i] == '%') ++i;  // "%%"
    }
  }
  return out;
}

std::optional<FrameRate> ParseFrameRate(const char* text) {
  if (!text) return std::nullopt;
  constexpr std::pair<const char*, FrameRate> kNamed[] = {
      {"ntsc", {30000, 1001}}, {"pal", {25, 1}}, {"film", {24, 1}}, {"ntsc-film", {24000, 1001}}};
  for (const auto& [name, rate] : kNamed) {
    if (!std::strcmp(text, name)) return rate;
  }
  // N/D is kept as written, so 50/2 is not reduced, unlike a decimal. Zero is refused on either
  // side.
  if (const char* slash = std::strchr(text, '/')) {
    const auto n = ParseCount(std::string(text, slash).c_str());
    const auto d = ParseCount(slash + 1);
    if (!n || !d || *n == 0 || *d == 0) return std::nullopt;
    return FrameRate{*n, *d};
  }
  return ParseDecimalRate(text);
}

// The writer keeps a reference to out, which must outlive it; the geometry is copied. The result
// is null, after a message, when PNG is asked for in a build without it.
std::unique_ptr<PictureWriter> MakePictureWriter(OutputKind kind, OutputFile& out,
                                                 [[maybe_unused]] const std::string& pattern,
                                                 const PictureHeader& geometry, const Timing& timing) {
  switch (kind) {
    case OutputKind::kPng:
#if ZELK_HAVE_PNG
      return std::make_unique<PngWriter>(out, pattern, geometry);
#else
      PrintError(out.context().command, kNoPngSupport);
      return nullptr;
#endif
    case OutputKind::kY4m: return std::make_unique<Y4mWriter>(out, geometry, timing);
    case OutputKind::kPacked:
    case OutputKind::kYuy2:
    case OutputKind::kUyvy:
    case OutputKind::kBgr24: break;
  }
  return std::make_unique<RawWriter>(out, kind, OutputSize(geometry, DecoderOutputFor(kind)));
}

}  // namespace zelk::tool
