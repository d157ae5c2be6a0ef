#include "tools/picture_writers.h"

#if ZELK_HAVE_PNG
#include <png.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "tools/cli.h"

namespace zelk::tool {
namespace {

constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Position and length of the one number conversion, or nullopt.
std::optional<std::pair<size_t, size_t>> FindConversion(const std::string& pattern) {
  std::optional<std::pair<size_t, size_t>> found;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9') ++end;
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
  Y4mWriter(const PictureHeader& g, FrameRate rate)
      : width_(g.width), height_(g.height), chroma_width_((g.width + 1) / 2),
        chroma_height_((g.height + 1) / 2) {
    header_ = "YUV4MPEG2 W" + std::to_string(width_) + " H" + std::to_string(height_) + " F" +
              std::to_string(rate.numerator) + ":" + std::to_string(rate.denominator) +
              " Ip A1:1 C420jpeg\n";
  }
  bool Open(const std::string& path) { return file_.Open(path); }

  bool Write(size_t, const StreamReader& reader) override {
    const PictureView v = reader.shown();
    StartFrame();
    WritePlane(v.y, v.luma_stride, width_, height_);
    WritePlane(v.u, v.chroma_stride, chroma_width_, chroma_height_);
    return WritePlane(v.v, v.chroma_stride, chroma_width_, chroma_height_);
  }
  bool WriteBlank(size_t) override {
    const size_t luma = size_t(width_) * height_, chroma = size_t(chroma_width_) * chroma_height_;
    std::vector<uint8_t> frame(luma + 2 * chroma, kNeutralChroma);
    std::fill_n(frame.begin(), luma, kBlackLuma);
    StartFrame();
    return file_.Write(frame);
  }
  bool Finish() override { return file_.Close(); }

 private:
  void StartFrame() {
    if (!header_.empty()) {
      file_.Write(header_);
      header_.clear();
    }
    file_.Write(std::string("FRAME\n"));
  }
  // The picture's part of a padded plane: one write when no column is cut.
  bool WritePlane(const uint8_t* plane, int stride, int width, int height) {
    if (stride == width) return file_.Write(std::span(plane, size_t(width) * height));
    for (int row = 0; row < height; ++row) {
      file_.Write(std::span(plane + ptrdiff_t{row} * stride, size_t(width)));
    }
    return file_.ok();
  }

  int width_, height_, chroma_width_, chroma_height_;
  std::string header_;
  OutputFile file_;
};

// The reader's output bytes; for a forced packed order, pictures whose
// layout byte names the other order get each byte pair swapped, which turns
// Y U Y V into U Y V Y and back.
class RawWriter final : public PictureWriter {
 public:
  RawWriter(OutputKind kind, size_t bytes) : kind_(kind), bytes_(bytes) {}
  bool Open(const std::string& path) { return file_.Open(path); }

  bool Write(size_t, const StreamReader& reader) override {
    const std::span<const uint8_t> out = reader.output();
    if (!NeedsSwap(reader.output_header().output_layout)) return file_.Write(out);
    swapped_.assign(out.begin(), out.end());
    for (size_t i = 0; i + 1 < swapped_.size(); i += 2) std::swap(swapped_[i], swapped_[i + 1]);
    return file_.Write(swapped_);
  }
  bool WriteBlank(size_t) override { return file_.Write(std::vector<uint8_t>(bytes_, 0)); }
  bool Finish() override { return file_.Close(); }

 private:
  bool NeedsSwap(uint8_t layout) const {
    return (kind_ == OutputKind::kYuy2 && layout == 1) || (kind_ == OutputKind::kUyvy && layout == 0);
  }

  OutputKind kind_;
  size_t bytes_;
  std::vector<uint8_t> swapped_;
  OutputFile file_;
};

#if ZELK_HAVE_PNG
// libpng reads the library's bottom-up BGR directly: a negative row stride
// walks the rows from the last, and PNG_FORMAT_BGR swaps the channels.
class PngWriter final : public PictureWriter {
 public:
  PngWriter(std::string pattern, const PictureHeader& g)
      : pattern_(std::move(pattern)), width_(g.width), height_(g.height) {}

  bool Write(size_t index, const StreamReader& reader) override {
    return WritePng(index, reader.output().data());
  }
  bool WriteBlank(size_t index) override {
    const std::vector<uint8_t> black(3 * size_t(width_) * height_, 0);
    return WritePng(index, black.data());
  }
  bool Finish() override { return pattern_ != "-" || std::fflush(stdout) == 0; }

 private:
  bool WritePng(size_t index, const uint8_t* bgr) {
    const std::string path = pattern_ == "-" || !IsNumberPattern(pattern_)
                                 ? pattern_
                                 : ExpandNumberPattern(pattern_, index);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width_);
    image.height = static_cast<png_uint_32>(height_);
    image.format = PNG_FORMAT_BGR;
    const png_int_32 stride = -static_cast<png_int_32>(3 * width_);
    const int ok = path == "-" ? png_image_write_to_stdio(&image, stdout, 0, bgr, stride, nullptr)
                               : png_image_write_to_file(&image, path.c_str(), 0, bgr, stride, nullptr);
    if (!ok) {
      PrintError("decode", "cannot write '" + path + "': " + image.message);
      png_image_free(&image);
      return false;
    }
    return true;
  }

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

OutputKind OutputKindOfPath(const std::string& path) {
  if (EndsWith(path, ".png")) return OutputKind::kPng;
  if (EndsWith(path, ".yuy2")) return OutputKind::kYuy2;
  if (EndsWith(path, ".uyvy")) return OutputKind::kUyvy;
  if (EndsWith(path, ".bgr")) return OutputKind::kBgr24;
  return OutputKind::kY4m;
}

OutputFormat DecoderOutputFor(OutputKind kind) {
  switch (kind) {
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

std::string ExpandNumberPattern(const std::string& pattern, size_t number) {
  const auto [at, length] = *FindConversion(pattern);
  const int width = length > 2 ? std::stoi(pattern.substr(at + 1, length - 2)) : 0;
  std::string digits = std::to_string(number);
  if (digits.size() < size_t(width)) digits.insert(0, size_t(width) - digits.size(), '0');
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (i == at) {
      out += digits;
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
  const char* slash = std::strchr(text, '/');
  const std::string num = slash ? std::string(text, slash) : std::string(text);
  const auto n = ParseCount(num.c_str());
  const auto d = slash ? ParseCount(slash + 1) : std::optional<int>(1);
  if (!n || !d || *n == 0 || *d == 0) return std::nullopt;
  return FrameRate{*n, *d};
}

std::unique_ptr<PictureWriter> MakePictureWriter(OutputKind kind, const std::string& path,
                                                 const PictureHeader& geometry, FrameRate rate) {
  const auto cannot_open = [&path] {
    PrintError("decode", "cannot open '" + path + "' for writing: " + std::strerror(errno));
  };
  switch (kind) {
    case OutputKind::kPng:
#if ZELK_HAVE_PNG
      return std::make_unique<PngWriter>(path, geometry);
#else
      PrintError("decode", kNoPngSupport);
      return nullptr;
#endif
    case OutputKind::kY4m: {
      auto writer = std::make_unique<Y4mWriter>(geometry, rate);
      if (writer->Open(path)) return writer;
      cannot_open();
      return nullptr;
    }
    case OutputKind::kPacked:
    case OutputKind::kYuy2:
    case OutputKind::kUyvy:
    case OutputKind::kBgr24: break;
  }
  auto writer = std::make_unique<RawWriter>(kind, OutputSize(geometry, DecoderOutputFor(kind)));
  if (writer->Open(path)) return writer;
  cannot_open();
  return nullptr;
}

}  // namespace zelk::tool
