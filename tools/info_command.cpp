// zelk info: one line per picture of a stream file, and a total.
#include <cstdio>
#include <string>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/describe.h"
#include "tools/report.h"
#include "tools/sidecar.h"
#include "zelk/stream.h"
#include "zelk/inspect.h"

namespace zelk::tool {
namespace {

constexpr const char* kCommand = "info";

constexpr const char* kHelp =
    "usage: zelk info [options] IN...\n"
    "\n"
    "Lists the pictures of the stream file IN ('-' for standard input), framed\n"
    "as 'zelk decode' frames them, and a total.\n"
    "\n"
    "columns: index, byte offset, length in bytes, stream kind, picture type,\n"
    "size (WxH), scale (quality scale of kind A1, quantiser of A3 and A0),\n"
    "output layout byte, macroblocks coded / copied / intra / residual, result\n"
    "\n"
    "options:\n"
    "      --json    one JSON object per line instead: {\"stream\": ...} (kind,\n"
    "                size, rate, duration, picture counts), the pictures and\n"
    "                skipped byte ranges, then {\"total\": ...}\n"
    "      --report F  write a JSON array to F: per input its path, status,\n"
    "                pictures decoded and concealed, bytes and skipped ranges\n"
    "      --rate R  frame rate for the duration (default: the sidecar's, else\n"
    "                25), as for zelk decode\n"
    "  -h, --help    show this help\n"
    "      --version show the version\n"
    "\n"
    "exit status: 0 clean, 1 input error, 2 bad arguments, 3 damaged pictures\n"
    "or skipped bytes, 4 no picture decodable\n"
    "\n"
    "example:\n"
    "  zelk info --json clip.zelk | grep '\"type\":\"intra\"'\n";

// Sums over the listed pictures of one input. Skipped ranges never reach Add, so bytes can be less
// than the size of the file that the JSON stream object gives.
struct Totals {
  size_t pictures = 0, bytes = 0;
  MacroblockCounts macroblocks;
  void Add(const StreamPicture& p, const MacroblockCounts& m) {
    ++pictures;
    bytes += p.bytes;
    macroblocks.coded += m.coded;
    macroblocks.copied += m.copied;
    macroblocks.intra += m.intra;
    macroblocks.residual += m.residual;
  }
};

// Formats each record as a JSON line or a table row, as json_ says. It keeps no counts: ListOne
// owns the totals and passes them in, so the methods may be called in any number, but the order of
// the calls is the order of the output.
class Listing {
 public:
  explicit Listing(bool json) : json_(json) {}

  // The widths here must match the format string of the text row in Picture, and the first three
  // those in Skipped, or the columns drift apart. JSON has no heading because every line must be
  // an object.
  void Heading() const {
    if (json_) return;
    std::printf("%6s %10s %8s %-4s %-6s %11s %5s %-6s %6s %6s %6s %8s  %s\n", "index", "offset",
                "bytes", "kind", "type", "size", "scale", "layout", "coded", "copied", "intra",
                "residual", "result");
  }

  void Picture(const StreamPicture& p, const MacroblockCounts& m) const {
    const PictureHeader& h = p.result.header;
    // Joined into one string so that the pair is right-aligned as a single column: "352x288" has 7
    // characters and gets 4 blanks before it in the 11 wide field. JSON gives the two numbers
    // separately.
    const std::string size = std::to_string(h.width) + "x" + std::to_string(h.height);
    const std::string layout = LayoutName(h.output_layout);
    if (json_) {
      std::printf(
          "{\"index\":%zu,\"offset\":%zu,\"bytes\":%zu,\"kind\":\"%s\",\"type\":\"%s\","
          "\"width\":%d,\"height\":%d,\"scale\":%d,\"layout\":\"%s\",\"coded\":%u,"
          "\"copied\":%u,\"intra\":%u,\"residual\":%u,\"result\":\"%s\",\"reason\":\"%s\"}\n",
          p.index, p.offset, p.bytes, KindName(h.kind), TypeName(h.type), h.width, h.height,
          h.scale, layout.c_str(), m.coded, m.copied, m.intra, m.residual, ResultName(p),
          ReasonName(p.result.reason));
      return;
    }
    // The text row folds result and reason into one last column, which may be of any length; JSON
    // keeps them as two fields.
    const std::string result = p.fate == PictureFate::kDecoded ? "decoded" : LossText(p);
    std::printf("%6zu %10zu %8zu %-4s %-6s %11s %5d %-6s %6u %6u %6u %8u  %s\n", p.index,
                p.offset, p.bytes, KindName(h.kind), TypeName(h.type), size.c_str(), h.scale,
                layout.c_str(), m.coded, m.copied, m.intra, m.residual, result.c_str());
  }

  void Skipped(const ByteRange& r) const {
    if (json_) {
      std::printf("{\"skipped\":{\"offset\":%zu,\"bytes\":%zu}}\n", r.offset, r.bytes);
    } else {
      std::printf("%6s %10zu %8zu  skipped: no picture header\n", "-", r.offset, r.bytes);
    }
  }

  // Pictures, bytes and macroblocks come from the listing's own sums, the other counts from the
  // reader's summary. Both must be final, so this comes after the last call of Next.
  void Total(const Totals& t, const StreamSummary& s) const {
    const MacroblockCounts& m = t.macroblocks;
    if (json_) {
      std::printf(
          "{\"total\":{\"pictures\":%zu,\"decoded\":%zu,\"concealed\":%zu,\"skipped\":%zu,"
          "\"bytes\":%zu,\"coded\":%u,\"copied\":%u,\"intra\":%u,\"residual\":%u}}\n",
          t.pictures, s.decoded, s.concealed, s.skipped.size(), t.bytes, m.coded, m.copied,
          m.intra, m.residual);
      return;
    }
    std::printf(
        "total: %zu pictures (%zu decoded, %zu concealed), %zu skipped byte ranges, %zu bytes; "
        "macroblocks %u coded, %u copied, %u intra, %u residual\n",
        t.pictures, s.decoded, s.concealed, s.skipped.size(), t.bytes, m.coded, m.copied, m.intra,
        m.residual);
  }

 private:
  bool json_;
};

// The stream as a whole, from the framing pass (which reconstructs
// nothing) and the timing: the first line of the JSON listing.
void PrintStreamObject(const std::string& path, std::span<const uint8_t> bytes, const Timing& timing) {
  const std::vector<StreamIndexEntry> index = IndexStream(bytes);
  size_t by_type[3] = {};
  std::optional<PictureHeader> geometry;
  for (const StreamIndexEntry& e : index) {
    // The distance from kIntra is the array index, which gives intra, delta and repeat in the
    // order they are printed below. A picture type outside that run of three needs a larger array.
    ++by_type[static_cast<int>(e.type) - static_cast<int>(PictureType::kIntra)];
    // The first acceptable picture stands for the whole stream. If there is none, geometry stays
    // empty and the line reports an empty kind and a size of 0x0.
    if (!geometry && e.acceptable) geometry = ReadPictureHeader(bytes.subspan(e.offset)).header;
  }
  // The last picture's start plus one frame period, in seconds: a start of 1960 ms at 25 pictures
  // a second gives (1960 + 40) / 1000 = 2. The test for an empty index matters, since size() - 1
  // would wrap around to a huge number.
  const double duration =
      index.empty() ? 0.0 : (timing.TimeMs(index.size() - 1) + 1000.0 / timing.rate.value()) / 1000.0;
  // The path is the user's text and may hold quotes or backslashes, hence JsonEscaped. The
  // duration has six significant digits, so 1234.5678 is printed as 1234.57.
  std::printf("{\"stream\":{\"path\":\"%s\",\"kind\":\"%s\",\"width\":%d,\"height\":%d,"
              "\"frame_rate\":\"%d/%d\",\"sample_aspect\":\"%d:%d\",\"field_order\":\"%s\","
              "\"duration\":%.6g,\"pictures\":%zu,\"intra\":%zu,\"delta\":%zu,\"repeat\":%zu,"
              "\"bytes\":%zu}}\n",
              JsonEscaped(path).c_str(), geometry ? KindName(geometry->kind) : "", geometry ? geometry->width : 0,
              geometry ? geometry->height : 0, timing.rate.numerator, timing.rate.denominator,
              timing.aspect_width, timing.aspect_height, FieldOrderName(timing.interlace), duration,
              index.size(), by_type[0], by_type[1], by_type[2], bytes.size());
}

// Lists one input; returns its exit status and fills `report`.
int ListOne(const std::string& input, bool json, const std::optional<FrameRate>& rate, InputReport& report) {
  // Filled before the input is read, so that the report still names an input that cannot be
  // opened.
  report.path = input;
  report.bytes = RegularFileSize(input);
  const auto file = ReadInput(kCommand, input);
  if (!file) return kExitIoError;
  const std::span<const uint8_t> bytes = file->bytes();
  const std::optional<Sidecar> sidecar = ReadSidecar(kCommand, input);
  Timing timing = sidecar ? sidecar->timing : Timing{};
  // A rate from the command line beats the sidecar's and also drops its timestamps; aspect and
  // interlace stay as the sidecar has them. Only the JSON stream object uses the timing, so the
  // text listing is the same with any rate.
  if (rate) {
    timing.rate = *rate;
    timing.timestamps_ms.clear();
  }
  if (json) PrintStreamObject(input, bytes, timing);

  StreamOptions options;
  // The listing reads headers, fates and counts but no pixels, so the reader need not produce any
  // output format.
  options.decode.output = OutputFormat::kNone;
  StreamReader reader(bytes, options);
  const Listing listing(json);
  Totals totals;
  listing.Heading();
  size_t skipped_shown = 0;
  StreamPicture picture;
  // Prints the ranges added to the summary since the last call. With one shown and three known it
  // prints the second and third; skipped_shown lives outside the lambda so that no range appears
  // twice.
  const auto show_skipped = [&] {
    for (; skipped_shown < reader.summary().skipped.size(); ++skipped_shown) {
      listing.Skipped(reader.summary().skipped[skipped_shown]);
    }
  };
  // Next may pass over bytes before it finds a picture, so new ranges are printed first and the
  // listing stays in stream order.
  while (reader.Next(picture) == ReadStatus::kPicture) {
    show_skipped();
    MacroblockCounts counts;
    // A picture that was not decoded keeps zero counts: it adds to the pictures and bytes of the
    // total but not to its macroblocks.
    if (picture.fate == PictureFate::kDecoded) {
      counts = InspectPicture(bytes.subspan(picture.offset)).macroblocks;
    }
    listing.Picture(picture, counts);
    totals.Add(picture, counts);
  }
  // Ranges found after the last picture, or in a stream without one, have no picture to be printed
  // before.
  show_skipped();
  const StreamSummary& summary = reader.summary();
  listing.Total(totals, summary);
  report.decoded = summary.decoded;
  report.concealed = summary.concealed;
  report.skipped = summary.skipped;
  // Tested ahead of clean(), so that a stream with nothing usable gets its own status and not the
  // one for damage.
  if (!summary.usable()) return kExitUnusable;
  return summary.clean() ? kExitClean : kExitDamaged;
}

enum LongOnly : int { kJson = kFirstLongOnly, kRate, kReport };
constexpr LongOption kLongOptions[] = {
    {"json", no_argument, kJson}, {"rate", required_argument, kRate}, {"report", required_argument, kReport}};

}  // namespace

int RunInfo(int argc, char** argv) {
  bool json = false;
  std::optional<FrameRate> rate;
  std::string report_path;
  // The callback returns an empty string to accept an option and a message to refuse it. The rate
  // is set just before the test, so the test judges this value; when --rate is repeated, the last
  // one counts.
  const auto line = ParseCommandLine(kCommand, argc, argv, "", kLongOptions, [&](int key, const char* value) {
    if (key == kJson) json = true;
    if (key == kReport) report_path = value;
    if (key == kRate) rate = ParseFrameRate(value);
    return key != kRate || rate ? std::string()
                                : std::string("--rate needs N/D, a positive number, ntsc, pal, film or ntsc-film");
  });
  if (!line) return kExitUsage;
  // Comes before the check for operands, so that "zelk info --help" works without an input.
  if (AnswersHelpOrVersion(*line, kCommand, kHelp)) return kExitClean;
  const std::vector<std::string>& inputs = line->operands;
  if (inputs.empty()) return UsageError(kCommand, "no input file");
  // One input's failure does not stop the others; the run's status is the
  // worst of theirs.
  std::vector<InputReport> reports(inputs.size());
  int status = kExitClean;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // A title separates the listings of several inputs. JSON needs none, as the stream object
    // carries the path.
    if (inputs.size() > 1 && !json) std::printf("%s%s:\n", i ? "\n" : "", inputs[i].c_str());
    reports[i].status = ListOne(inputs[i], json, rate, reports[i]);
    status = WorseStatus(status, reports[i].status);
  }
  // Written after all inputs are done, when each status is known. The ids let an output refuse a
  // target that is also an input; an input without an id, such as a missing file, is left out.
  if (!report_path.empty()) {
    OutputContext context{kCommand, {}};
    for (const std::string& input : inputs) {
      if (const auto id = InputId(input)) context.inputs.push_back(*id);
    }
    // The listing is already printed by now, so a failed report can only worsen the exit status.
    if (!WriteReport(context, report_path, reports)) status = WorseStatus(status, kExitIoError);
  }
  return status;
}


}  // namespace zelk::tool
