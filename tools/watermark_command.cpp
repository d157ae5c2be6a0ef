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
// The eight bytes that open each PNG file. They include CR LF and a lone LF, so a PNG whose line
// ends were converted in transfer no longer matches and is not taken for one.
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
    "      --version     show the version\n"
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

// Scores pictures one at a time as they come, each bottom-up BGR in the
// decoder's memory order, so that no more than one is held.
class Scorer {
 public:
  // Judges each picture on its own score, without pooling pixels across pictures. The printed
  // number is pictures_ before it is raised, so the first picture is 0, as in f_000.png.
  void Score(std::span<const uint8_t> bgr) {
    const WatermarkScore score = ScoreWatermark(bgr);
    const WatermarkVerdict verdict = JudgeWatermark(score);
    // The comparison adds 1 or 0. An inconclusive picture adds 0, so it counts against the exit
    // status just as an unmarked one does.
    marked_ += verdict == WatermarkVerdict::kMarked;
    std::printf("picture %zu: %zu of %zu pixels match (%.2f %%): %s\n", pictures_, score.matches,
                score.pixels, 100.0 * score.fraction(), VerdictName(verdict));
    ++pictures_;
  }
  size_t pictures() const { return pictures_; }
  size_t marked() const { return marked_; }

 private:
  // marked_ never exceeds pictures_; RunWatermark compares the two for its exit status.
  size_t pictures_ = 0, marked_ = 0;
};

// The size is tested first, so input shorter than the signature is never read past its end.
bool IsPng(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof kPngSignature &&
         std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
}

// Deflate packs at most about 1032 bytes into one, so a PNG's pixels cannot
// outgrow its file by more than that; a header that claims more is refused
// before its picture's memory is asked for.
constexpr size_t kMostDeflateExpansion = 1032;

// libpng converts any PNG to 8-bit BGR; the negative stride stores its rows
// bottom row first, the decoder's order.
bool ScorePng(std::span<const uint8_t> bytes, Scorer& scorer, std::string& error) {
#if !ZELK_HAVE_PNG
  // The casts keep the unused parameters from raising compiler warnings in a build without libpng.
  static_cast<void>(bytes);
  static_cast<void>(scorer);
  error = kNoPngSupport;
  return false;
#else
  png_image image;
  // libpng's simplified interface needs the structure zeroed and its version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    error = std::string("not a readable PNG: ") + image.message;
    return false;
  }
  // Must come after the header is read, which sets the format to the file's own, and before
  // PNG_IMAGE_SIZE and PNG_IMAGE_ROW_STRIDE, which compute from it: BGR makes them count three
  // bytes per pixel.
  image.format = PNG_FORMAT_BGR;
  // Widened before multiplying, because both sides are 32-bit and their product could wrap.
  const size_t pixels = size_t(image.width) * image.height;
  if (pixels / kMostDeflateExpansion > bytes.size()) {
    error = "the PNG claims " + std::to_string(image.width) + "x" + std::to_string(image.height) +
            " pixels but holds only " + std::to_string(bytes.size()) + " bytes";
    // Reading has begun but will not be finished, so libpng's state has to be released here.
    png_image_free(&image);
    return false;
  }
  std::vector<uint8_t> bgr(PNG_IMAGE_SIZE(image));
  // A row is 3 * width bytes without padding, so a width of 5 gives -15. ScoreWatermark relies on
  // that: it steps through the buffer three bytes at a time with no notion of rows.
  const png_int_32 stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
  // With no background given, libpng blends transparent pixels onto what the buffer holds, here
  // the vector's zeros, that is black.
  if (!png_image_finish_read(&image, nullptr, bgr.data(), stride, nullptr)) {
    error = std::string("not a readable PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  scorer.Score(bgr);
  return true;
#endif
}

// Both sides of `size` must be at least 1, since the length is divided by their product.
bool ScoreRaw(std::span<const uint8_t> bytes, std::pair<int, int> size, Scorer& scorer,
              std::string& error) {
  const size_t picture = 3 * size_t(size.first) * size_t(size.second);
  // Empty input needs its own test: 0 is a multiple of any picture size and would pass with
  // nothing scored. For 4x2 a picture is 24 bytes, so 48 bytes are two pictures and 50 are
  // refused.
  if (bytes.empty() || bytes.size() % picture != 0) {
    error = std::to_string(bytes.size()) + " bytes are no whole number of " +
            std::to_string(size.first) + "x" + std::to_string(size.second) + " BGR pictures";
    return false;
  }
  for (size_t at = 0; at < bytes.size(); at += picture) scorer.Score(bytes.subspan(at, picture));
  return true;
}

// Turns the watermark on while decoding, so this scores the mark the decoder has just written and
// says nothing about the input's own low bits.
bool ScoreDecoded(std::span<const uint8_t> bytes, Scorer& scorer, std::string& error) {
  StreamOptions options;
  options.decode.watermark = true;
  options.decode.output = OutputFormat::kBgr24;
  StreamReader reader(bytes, options);
  StreamPicture picture;
  while (reader.Next(picture) == ReadStatus::kPicture) {
    // A picture that brought no new output is passed over and counts neither as marked nor as
    // unmarked.
    if (picture.new_output) scorer.Score(reader.output());
  }
  // Without a scored picture this must fail, or RunWatermark would find 0 marked of 0 and report
  // success.
  if (scorer.pictures() == 0) error = "no decodable picture in the stream";
  return scorer.pictures() > 0;
}

// The order matters: raw BGR has no signature, so a given size decides alone, even when the
// samples happen to begin like a PNG or a stream.
bool ScorePictures(std::span<const uint8_t> bytes, std::optional<std::pair<int, int>> size,
                   Scorer& scorer, std::string& error) {
  if (size) return ScoreRaw(bytes, *size, scorer, error);
  if (IsPng(bytes)) return ScorePng(bytes, scorer, error);
  if (ReadPictureHeader(bytes).status == Status::kDecoded) return ScoreDecoded(bytes, scorer, error);
  error = "neither PNG nor stream file; give --size WxH for raw BGR";
  return false;
}

}  // namespace

int RunWatermark(int argc, char** argv) {
  std::optional<std::pair<int, int>> size;
  constexpr LongOption kLongOptions[] = {{"size", required_argument, kFirstLongOnly}};
  // The callback ignores the option number because --size is the only option in the table. It
  // returns an empty string for a good value and the error message for a bad one.
  const auto line = ParseCommandLine(kCommand, argc, argv, "", kLongOptions, [&size](int, const char* value) {
    size = ParseSize(value);
    return size ? std::string() : std::string("--size needs WxH, both at least 1");
  });
  if (!line) return kExitUsage;
  // Answered before the operands are checked, so asking for help needs no input file.
  if (AnswersHelpOrVersion(*line, kCommand, kHelp)) return kExitClean;
  if (line->operands.empty()) return UsageError(kCommand, "no input file");
  if (line->operands.size() > 1) return UsageError(kCommand, "unexpected argument '" + line->operands[1] + "'");
  const std::string& input = line->operands[0];
  const auto file = ReadInput(kCommand, input);
  if (!file) return kExitIoError;
  // Only a view: `file` has to stay alive until scoring is done.
  const std::span<const uint8_t> bytes = file->bytes();
  std::string error;
  Scorer scorer;
  // Each scoring function fails only before its first Score call or with no picture scored, so an
  // error never follows printed picture lines.
  if (!ScorePictures(bytes, size, scorer, error)) {
    PrintError(kCommand, input + ": " + error);
    return kExitIoError;
  }
  std::printf("total: %zu of %zu pictures marked\n", scorer.marked(), scorer.pictures());
  // At least one picture has been scored by now, so equality means that all are marked; 2 of 3
  // gives kExitNotMarked.
  return scorer.marked() == scorer.pictures() ? kExitClean : kExitNotMarked;
}

}  // namespace zelk::tool
