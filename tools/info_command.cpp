// zelk info: one line per picture of a stream file, and a total.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/describe.h"
#include "zelk/stream.h"
#include "zelk/inspect.h"

namespace zelk::tool {
namespace {

constexpr const char* kCommand = "info";

constexpr const char* kHelp =
    "usage: zelk info [options] IN\n"
    "\n"
    "Lists the pictures of the stream file IN ('-' for standard input), framed\n"
    "as 'zelk decode' frames them, and a total.\n"
    "\n"
    "columns: index, byte offset, length in bytes, stream kind, picture type,\n"
    "size (WxH), scale (quality scale of kind A1, quantiser of A3 and A0),\n"
    "output layout byte, macroblocks coded / copied / intra / residual, result\n"
    "\n"
    "options:\n"
    "      --json    one JSON object per line instead: pictures, skipped byte\n"
    "                ranges, then {\"total\": ...}\n"
    "  -h, --help    show this help\n"
    "      --version show the version\n"
    "\n"
    "exit status: 0 clean, 1 input error, 2 bad arguments, 3 damaged pictures\n"
    "or skipped bytes, 4 no picture decodable\n"
    "\n"
    "example:\n"
    "  zelk info --json clip.zelk | grep '\"type\":\"intra\"'\n";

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

class Listing {
 public:
  explicit Listing(bool json) : json_(json) {}

  void Heading() const {
    if (json_) return;
    std::printf("%6s %10s %8s %-4s %-6s %11s %5s %-6s %6s %6s %6s %8s  %s\n", "index", "offset",
                "bytes", "kind", "type", "size", "scale", "layout", "coded", "copied", "intra",
                "residual", "result");
  }

  void Picture(const StreamPicture& p, const MacroblockCounts& m) const {
    const PictureHeader& h = p.result.header;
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

constexpr int kJson = kFirstLongOnly;
constexpr LongOption kLongOptions[] = {{"json", no_argument, kJson}};

}  // namespace

int RunInfo(int argc, char** argv) {
  bool json = false;
  const auto line = ParseCommandLine(kCommand, argc, argv, "", kLongOptions, [&json](int, const char*) {
    json = true;
    return std::string();
  });
  if (!line) return kExitUsage;
  if (line->help) {
    std::fputs(kHelp, stdout);
    return kExitClean;
  }
  if (line->version) {
    PrintVersion(kCommand);
    return kExitClean;
  }
  if (line->operands.empty()) return UsageError(kCommand, "no input file");
  if (line->operands.size() > 1) return UsageError(kCommand, "unexpected argument '" + line->operands[1] + "'");
  const std::string& input = line->operands[0];
  const auto file = ReadInput(kCommand, input);
  if (!file) return kExitIoError;
  const std::span<const uint8_t> bytes = file->bytes();

  StreamOptions options;
  options.decode.output = OutputFormat::kNone;
  StreamReader reader(bytes, options);
  const Listing listing(json);
  Totals totals;
  listing.Heading();
  size_t skipped_shown = 0;
  StreamPicture picture;
  const auto show_skipped = [&] {
    for (; skipped_shown < reader.summary().skipped.size(); ++skipped_shown) {
      listing.Skipped(reader.summary().skipped[skipped_shown]);
    }
  };
  while (reader.Next(picture) == ReadStatus::kPicture) {
    show_skipped();
    MacroblockCounts counts;
    if (picture.fate == PictureFate::kDecoded) {
      counts = InspectPicture(bytes.subspan(picture.offset)).macroblocks;
    }
    listing.Picture(picture, counts);
    totals.Add(picture, counts);
  }
  show_skipped();
  const StreamSummary& summary = reader.summary();
  listing.Total(totals, summary);
  if (!summary.usable()) return kExitUnusable;
  return summary.clean() ? kExitClean : kExitDamaged;
}

}  // namespace zelk::tool
