// zelk watermark: whether RGB pictures carry the decoder's watermark.
#if ZELK_HAVE_PNG
#include <png.h>
#endif

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/picture_writers.h"
#include "tools/watermark_check.h"
#include "zelk/stream.h"

namespace zelk::tool {
namespace {

constexpr const char* kCommand = "watermark";
constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

constexpr const char* kHelp =
    "usage: zelk watermark [options] IN\n"
    "\n"
    "Tells whether the RGB pictures in IN ('-' for standard input) carry the\n"
    "watermark that decoding with --watermark puts into RGB output: it\n"
    "regenerates the pattern and counts the pixels whose chosen low bit\n"
    "matches. Marked output scores 100 %, an unmarked image about 50 %.\n"
    "\n"
    "IN is one of:\n"
    "  a PNG, as 'zelk decode --watermark -o frame_%05d.png' writes it;\n"
    "  raw bottom-up BGR (--format bgr24 output), pictures back to back,\n"
    "  with --size;\n"
    "  a stream file, decoded to RGB with the watermark flag on.\n"
    "\n"
    "options:\n"
    "      --size WxH    picture size of raw BGR input\n"
    "  -h, --help        show this help\n"
    "\n"
    "A match proves only that the low bits follow the public pattern: the\n"
    "pixels are unchanged since a marked decode, or someone applied the\n"
    "pattern. It does not tell which stream or who decoded it, and any lossy\n"
    "step, scaling, cropping or flip removes the mark.\n"
    "\n"
    "exit status: 0 every picture marked, 1 input error, 2 bad arguments,\n"
    "5 some picture not marked or inconclusive\n"
    "\n"
    "example:\n"
    "  zelk decode --watermark clip.zelk -o f_%03d.png && zelk watermark f_000.png\n";

// Pictures to score, each bottom-up BGR in the decoder's memory order.
using Pictures = std::vector<std::vector<uint8_t>>;

bool IsPng(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof kPngSignature &&
         std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

// libpng converts any PNG to 8-bit BGR; the negative stride stores its rows
// bottom row first, the decoder's order.
std::optional<std::vector<uint8_t>> ReadPng(std::span<const uint8_t> bytes, std::string& error) {
#if !ZELK_HAVE_PNG
  static_cast<void>(bytes);
  error = kNoPngSupport;
  return std::nullopt;
#else
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    error = std::string("not a readable PNG: ") + image.message;
    return std::nullopt;
  }
  image.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> bgr(PNG_IMAGE_SIZE(image));
  const png_int_32 stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
  if (!png_image_finish_read(&image, nullptr, bgr.data(), stride, nullptr)) {
    error = std::string("not a readable PNG: ") + image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  return bgr;
#endif
}

std::optional<Pictures> SplitRaw(std::span<const uint8_t> bytes, std::pair<int, int> size,
                                 std::string& error) {
  const size_t picture = 3 * size_t(size.first) * size_t(size.second);
  if (bytes.empty() || bytes.size() % picture != 0) {
    error = std::to_string(bytes.size()) + " bytes are no whole number of " +
            std::to_string(size.first) + "x" + std::to_string(size.second) + " BGR pictures";
    return std::nullopt;
  }
  Pictures pictures;
  for (size_t at = 0; at < bytes.size(); at += picture) {
    pictures.emplace_back(bytes.begin() + at, bytes.begin() + at + picture);
  }
  return pictures;
}

std::optional<Pictures> DecodeMarked(std::span<const uint8_t> bytes, std::string& error) {
  StreamOptions options;
  options.decode.watermark = true;
  options.decode.output = OutputFormat::kBgr24;
  StreamReader reader(bytes, options);
  Pictures pictures;
  StreamPicture picture;
  while (reader.Next(picture) == ReadStatus::kPicture) {
    if (picture.new_output) pictures.emplace_back(reader.output().begin(), reader.output().end());
  }
  if (pictures.empty()) error = "no decodable picture in the stream";
  if (pictures.empty()) return std::nullopt;
  return pictures;
}

std::optional<Pictures> LoadPictures(std::span<const uint8_t> bytes,
                                     std::optional<std::pair<int, int>> size, std::string& error) {
  if (size) return SplitRaw(bytes, *size, error);
  if (IsPng(bytes)) {
    auto bgr = ReadPng(bytes, error);
    if (!bgr) return std::nullopt;
    return Pictures{std::move(*bgr)};
  }
  if (ReadPictureHeader(bytes).status == Status::kDecoded) return DecodeMarked(bytes, error);
  error = "neither PNG nor stream file; give --size WxH for raw BGR";
  return std::nullopt;
}

}  // namespace

int RunWatermark(int argc, char** argv) {
  const char* input = nullptr;
  std::optional<std::pair<int, int>> size;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
      std::fputs(kHelp, stdout);
      return kExitClean;
    }
    if (!std::strcmp(arg, "--size")) {
      size = ParseSize(i + 1 < argc ? argv[++i] : nullptr);
      if (!size) {
        PrintError(kCommand, "--size needs WxH, both at least 1");
        return kExitUsage;
      }
    } else if (arg[0] == '-' && arg[1] != '\0') {
      PrintError(kCommand, std::string("unknown option '") + arg + "' (see 'zelk watermark --help')");
      return kExitUsage;
    } else if (input) {
      PrintError(kCommand, std::string("unexpected argument '") + arg + "'");
      return kExitUsage;
    } else {
      input = arg;
    }
  }
  if (!input) {
    PrintError(kCommand, "no input file (see 'zelk watermark --help')");
    return kExitUsage;
  }
  const auto file = ReadInput(kCommand, input);
  if (!file) return kExitIoError;
  const std::span<const uint8_t> bytes = file->bytes();
  std::string error;
  const auto pictures = LoadPictures(bytes, size, error);
  if (!pictures) {
    PrintError(kCommand, std::string(input) + ": " + error);
    return kExitIoError;
  }
  size_t marked = 0;
  for (size_t i = 0; i < pictures->size(); ++i) {
    const WatermarkScore score = ScoreWatermark((*pictures)[i]);
    const WatermarkVerdict verdict = JudgeWatermark(score);
    marked += verdict == WatermarkVerdict::kMarked;
    std::printf("picture %zu: %zu of %zu pixels match (%.2f %%): %s\n", i, score.matches,
                score.pixels, 100.0 * score.fraction(), VerdictName(verdict));
  }
  std::printf("total: %zu of %zu pictures marked\n", marked, pictures->size());
  return marked == pictures->size() ? kExitClean : kExitNotMarked;
}

}  // namespace zelk::tool
