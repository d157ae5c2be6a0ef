// zelk decode: a stream file to Y4M, PNG or the library's raw layouts.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/describe.h"
#include "tools/output_file.h"
#include "tools/picture_writers.h"
#include "tools/report.h"
#include "tools/sidecar.h"
#include "zelk/stream.h"

namespace zelk::tool {
namespace {

constexpr const char* kCommand = "decode";
constexpr size_t kLossLinesShown = 10;

constexpr const char* kHelp =
    "usage: zelk decode [options] IN [-o OUT]\n"
    "       zelk decode [options] IN... -O DIR\n"
    "\n"
    "Decodes the stream file IN ('-' for standard input) into OUT ('-', and\n"
    "without -o, for standard output, which must then not be a terminal unless\n"
    "-o - is given). Damaged pictures are concealed by repeating the last\n"
    "output picture; a summary on standard error then lists them.\n"
    "\n"
    "options:\n"
    "  -o, --output OUT    output file; for PNG a pattern such as frame_%05d.png,\n"
    "                      numbered by picture index from 0\n"
    "  -O, --output-dir D  write each input's output into D, named after the\n"
    "                      input: D/NAME.y4m, D/NAME_%05d.png, .yuv (packed),\n"
    "                      .yuy2, .uyvy, .bgr; one input's failure does not\n"
    "                      stop the others, and the exit status is the worst\n"
    "      --report F      write a JSON array to F: per input its path, output,\n"
    "                      status, pictures decoded and concealed, bytes and\n"
    "                      skipped byte ranges\n"
    "  -f, --format F      y4m (default), png, packed, yuy2, uyvy or bgr24; without\n"
    "                      it the name decides: .y4m, .png, .yuy2, .uyvy, .bgr, and\n"
    "                      y4m for '-' or a name without extension\n"
    "      --deblock       run the deblocking filter\n"
    "      --watermark     mark the output (png, packed, yuy2, uyvy, bgr24)\n"
    "      --start N       write pictures from index N on (default 0); decoding\n"
    "                      starts at the last intra picture at or before N\n"
    "      --frames N      write at most N pictures\n"
    "      --start-time S  write pictures from the first at or after S seconds\n"
    "      --duration S    write the pictures of S seconds from there; both need\n"
    "                      a rate: the sidecar's or --rate\n"
    "      --rate R        Y4M frame rate: N/D, a number (29.97, 7.5), ntsc, pal,\n"
    "                      film or ntsc-film (default: the sidecar's, else 25)\n"
    "      --timestamps F  write the written pictures' times to F as mkvmerge\n"
    "                      timecodes (format v2): the sidecar's, else the rate's\n"
    "      --threads N     decode on N threads (default: one per free core, at\n"
    "                      most 12); the output is the same for every N\n"
    "      --memory-budget B\n"
    "                      bytes the threads may hold in pictures decoded ahead\n"
    "                      (K, M or G suffix; default 1G): large pictures are\n"
    "                      decoded fewer at a time, on fewer threads\n"
    "  -v, --verbose       print the summary on a clean file too\n"
    "  -h, --help          show this help\n"
    "      --version       show the version\n"
    "\n"
    "raw layouts: packed writes every picture in the byte order its header\n"
    "names, the bytes of the legacy entry; yuy2 and uyvy write every picture\n"
    "in one order; bgr24 is bottom-up blue-green-red.\n"
    "\n"
    "exit status: 0 clean, 1 input or output error, 2 bad arguments,\n"
    "3 damage concealed, 4 no picture decodable\n"
    "\n"
    "example:\n"
    "  zelk decode clip.zelk -o - | ffmpeg -i - clip.mp4\n";

struct DecodeArgs {
  std::vector<std::string> inputs;
  std::string output_dir;  // -O: outputs named after the inputs
  std::string report;      // --report FILE
  std::string output = "-";
  bool explicit_output = false;  // -o given
  std::optional<OutputKind> format;
  bool deblock = false;
  bool watermark = false;
  bool verbose = false;
  int start = 0;
  int frames = INT_MAX;
  int threads = 0;  // one per free core
  size_t memory_budget = Settings{}.memory_budget;
  std::optional<double> start_time, duration;  // seconds, turned into start and frames per input
  std::optional<FrameRate> rate;  // --rate, over the sidecar's
  std::string timestamps;         // --timestamps FILE
};

enum LongOnly : int {
  kDeblock = kFirstLongOnly, kWatermark, kStart, kFrames, kRate, kThreads, kTimestamps, kReport,
  kStartTime, kDuration, kMemoryBudget
};

constexpr LongOption kLongOptions[] = {
    {"output", required_argument, 'o'},   {"format", required_argument, 'f'},
    {"verbose", no_argument, 'v'},        {"deblock", no_argument, kDeblock},
    {"watermark", no_argument, kWatermark}, {"start", required_argument, kStart},
    {"frames", required_argument, kFrames}, {"rate", required_argument, kRate},
    {"threads", required_argument, kThreads}, {"timestamps", required_argument, kTimestamps},
    {"output-dir", required_argument, 'O'}, {"report", required_argument, kReport},
    {"start-time", required_argument, kStartTime}, {"duration", required_argument, kDuration},
    {"memory-budget", required_argument, kMemoryBudget},
};

// Seconds: a finite number from 0.
std::optional<double> ParseSeconds(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end || !std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

// One option into `args`; an error message, empty when it is usable.
std::string TakeOption(DecodeArgs& args, int key, const char* value) {
  switch (key) {
    case 'o':
      args.output = value;
      args.explicit_output = true;
      return {};
    case 'f':
      args.format = OutputKindNamed(value);
      return args.format ? "" : "--format needs one of y4m, png, packed, yuy2, uyvy, bgr24";
    case 'v': args.verbose = true; return {};
    case kDeblock: args.deblock = true; return {};
    case kWatermark: args.watermark = true; return {};
    case kStart:
    case kFrames: {
      const auto n = ParseCount(value);
      if (!n) return std::string(key == kStart ? "--start" : "--frames") + " needs a whole number";
      (key == kStart ? args.start : args.frames) = *n;
      return {};
    }
    case kTimestamps: args.timestamps = value; return {};
    case 'O': args.output_dir = value; return {};
    case kStartTime:
    case kDuration: {
      const auto seconds = ParseSeconds(value);
      if (!seconds) return std::string(key == kStartTime ? "--start-time" : "--duration") + " needs seconds from 0";
      (key == kStartTime ? args.start_time : args.duration) = seconds;
      return {};
    }
    case kReport: args.report = value; return {};
    case kThreads: {
      const auto n = ParseCount(value);
      if (!n || *n < 1) return "--threads needs a whole number from 1";
      args.threads = *n;
      return {};
    }
    case kMemoryBudget: {
      const auto bytes = ParseBytes(value);
      if (!bytes) return "--memory-budget needs bytes: a whole number, optionally with K, M or G";
      args.memory_budget = *bytes;
      return {};
    }
    case kRate: {
      const auto rate = ParseFrameRate(value);
      if (!rate) return "--rate needs N/D, a positive number, ntsc, pal, film or ntsc-film";
      args.rate = *rate;
      return {};
    }
  }
  return "unknown option";
}

// Returns an error message, empty when the arguments are usable.
std::string CheckArgs(const std::vector<std::string>& operands, DecodeArgs& args) {
  args.inputs = operands;
  if (args.inputs.empty()) return "no input file";
  if (!args.output_dir.empty() && args.explicit_output) return "give -o OUT or -O DIR, not both";
  if (args.inputs.size() > 1 && args.output_dir.empty()) {
    return "several inputs need -O DIR, which names each output after its input";
  }
  if (args.inputs.size() > 1 && !args.timestamps.empty()) return "--timestamps takes one input";
  if (args.start_time && args.start > 0) return "give --start or --start-time, not both";
  if (args.duration && args.frames != INT_MAX) return "give --frames or --duration, not both";
  if (!args.format && args.output_dir.empty()) args.format = OutputKindOfPath(args.output);
  if (!args.format && args.output_dir.empty()) {
    return args.output + ": zelk writes no such format; choose one with -f (y4m, png, packed, yuy2, uyvy, "
           "bgr24), or convert through a pipe: zelk decode IN -o - | ffmpeg -i - " + args.output;
  }
  if (!args.format) args.format = OutputKind::kY4m;
  if (args.watermark && *args.format == OutputKind::kY4m) {
    return "--watermark marks RGB or packed output, not Y4M; choose png or a raw --format";
  }
  if (*args.format == OutputKind::kPng && !kHavePng) return kNoPngSupport;
  if (*args.format == OutputKind::kPng && args.output_dir.empty() && !IsNumberPattern(args.output) &&
      args.frames != 1) {
    return "PNG output writes one file per picture: use a pattern like frame_%05d.png or --frames 1";
  }
  return {};
}

// The lost pictures the summary lists: only the first few are kept, since a
// long damaged stream may lose millions; the rest are counted.
struct Losses {
  std::vector<std::string> lines;
  size_t more = 0;
  void Note(const StreamPicture& p) {
    if (lines.size() == kLossLinesShown) {
      ++more;
      return;
    }
    lines.push_back("concealed picture " + std::to_string(p.index) + " at byte " +
                    std::to_string(p.offset) + " (" + LossText(p) + ")");
  }
};

void PrintSummary(const std::string& input, const StreamSummary& s, const Losses& losses) {
  std::fprintf(stderr, "zelk decode: %s: %zu decoded, %zu concealed, %zu skipped byte ranges\n",
               input.c_str(), s.decoded, s.concealed, s.skipped.size());
  std::vector<std::string> lines = losses.lines;
  for (size_t i = 0; i < s.skipped.size() && lines.size() < kLossLinesShown; ++i) {
    const ByteRange& r = s.skipped[i];
    lines.push_back("skipped " + std::to_string(r.bytes) + " bytes at byte " + std::to_string(r.offset));
  }
  for (const std::string& line : lines) std::fprintf(stderr, "zelk decode: %s: %s\n", input.c_str(), line.c_str());
  const size_t more = losses.more + losses.lines.size() + s.skipped.size() - lines.size();
  if (more > 0) std::fprintf(stderr, "zelk decode: %s: ... and %zu more\n", input.c_str(), more);
}

// Where the pictures go, with the timing the Y4M header and the timecodes
// take.
struct Destination {
  OutputFile& pictures;
  OutputFile* timecodes;  // --timestamps, or null
  const Timing& timing;
  bool Timecode(size_t index) { return !timecodes || timecodes->Write(MillisecondsText(timing.TimeMs(index)) + "\n"); }
};

// Where a reader started in the stream: at its beginning, or at an intra
// picture the sidecar's index names (a reader over the bytes from there
// counts pictures and bytes from there).
struct StreamStart {
  size_t index = 0, offset = 0;
};

// Decodes and writes; returns false when writing failed. Pictures lost
// before the first decoded one are written once the writer exists, which
// needs the stream's geometry.
bool DecodeStream(const DecodeArgs& args, const std::string& input, const std::string& output,
                  StreamReader& reader, const StreamStart& from, Destination& to, Losses& losses) {
  ProgressLine progress("Decoded", RegularFileSize(input).value_or(0));
  std::unique_ptr<PictureWriter> writer;
  std::vector<size_t> before_first;
  size_t written = 0;
  bool ok = true;
  // Pictures of a live input leave as they are decoded, not when a buffer fills.
  const bool live = IsLiveInput(input);
  StreamPicture picture;
  while (ok && written < size_t(args.frames) && reader.Next(picture) == ReadStatus::kPicture) {
    picture.index += from.index;
    picture.offset += from.offset;
    progress.Update(picture.index + 1, picture.offset + picture.bytes);
    if (picture.fate == PictureFate::kConcealed) losses.Note(picture);
    const bool wanted = picture.index >= size_t(args.start);
    if (!writer && picture.fate == PictureFate::kConcealed) {
      if (wanted) {
        before_first.push_back(picture.index);
        ok = to.Timecode(picture.index);
        ++written;
      }
      continue;
    }
    if (!writer) {
      writer = MakePictureWriter(*args.format, to.pictures, output, *reader.geometry(), to.timing);
      if (!writer) return false;
      for (size_t index : before_first) ok = ok && writer->WriteBlank(index);
    }
    if (wanted) {
      ok = ok && writer->Write(picture.index, reader) && to.Timecode(picture.index);
      if (live) std::fflush(nullptr);
      ++written;
    }
  }
  progress.Finish();
  // A stream without a decodable picture writes nothing: the output is
  // dropped by the caller.
  return ok && (!writer || writer->Finish()) && (!to.timecodes || to.timecodes->Commit());
}

// The name of the output -O DIR gives an input.
std::string OutputFor(const DecodeArgs& args, const std::string& input) {
  if (args.output_dir.empty()) return args.output;
  switch (*args.format) {
    case OutputKind::kY4m: return OutputPathFor(input, args.output_dir, ".y4m");
    case OutputKind::kPng: {
      std::string pattern;
      for (const char c : OutputPathFor(input, args.output_dir, "")) pattern += c == '%' ? "%%" : std::string(1, c);
      return pattern + "_%05d.png";
    }
    case OutputKind::kPacked: return OutputPathFor(input, args.output_dir, ".yuv");
    case OutputKind::kYuy2: return OutputPathFor(input, args.output_dir, ".yuy2");
    case OutputKind::kUyvy: return OutputPathFor(input, args.output_dir, ".uyvy");
    case OutputKind::kBgr24: break;
  }
  return OutputPathFor(input, args.output_dir, ".bgr");
}

// --start-time and --duration as pictures: from the first picture at or
// after the start time, those before the end time. False when no rate is
// known for them.
bool PicturesOfTimes(DecodeArgs& args, const Timing& timing, bool rate_known) {
  if (!args.start_time && !args.duration) return true;
  if (!rate_known) return false;
  // A thousandth of a millisecond absorbs the rounding of decimal times.
  constexpr double kSlackMs = 1e-3;
  const double start_ms = 1000.0 * args.start_time.value_or(0.0);
  const auto first_at_or_after = [&](double ms) {
    if (!timing.timestamps_ms.empty()) {
      size_t i = 0;
      while (i < timing.timestamps_ms.size() && timing.timestamps_ms[i] < ms - kSlackMs) ++i;
      return i;
    }
    return size_t(std::max(0.0, std::ceil((ms - kSlackMs) * timing.rate.value() / 1000.0)));
  };
  const size_t start = first_at_or_after(start_ms);
  args.start = int(std::min<size_t>(start, INT_MAX));
  if (args.duration) {
    const size_t end = first_at_or_after(start_ms + 1000.0 * *args.duration);
    args.frames = int(std::min<size_t>(end > start ? end - start : 0, INT_MAX));
  }
  return true;
}

// A reader over the mapped input from the index's last intra picture at or
// before `start` (where that lies in `from`), or null where the index does
// not serve: the stream changed since, it is no regular file, or no intra
// picture lies there.
std::unique_ptr<StreamReader> ReaderFromIndex(const std::string& input, const IntraIndex& intra, size_t start,
                                              const StreamOptions& options, std::optional<InputBytes>& mapped,
                                              StreamStart& from) {
  if (RegularFileSize(input) != intra.stream_bytes) return nullptr;
  const auto after = std::upper_bound(intra.pictures.begin(), intra.pictures.end(), start,
                                      [](size_t s, const auto& e) { return s < e.first; });
  if (after == intra.pictures.begin()) return nullptr;
  const auto [index, offset] = *(after - 1);
  std::optional<InputBytes> read = ReadInput(kCommand, input);
  if (!read || offset >= read->bytes().size()) return nullptr;
  mapped.emplace(std::move(*read));
  const std::span<const uint8_t> bytes = mapped->bytes().subspan(offset);
  const HeaderInfo header = ReadPictureHeader(bytes);
  if (header.status != Status::kDecoded || header.header.type != PictureType::kIntra) return nullptr;
  from = {index, offset};
  return std::make_unique<StreamReader>(bytes, options);
}

// Decodes one input into `output`; returns its exit status and fills
// `report`.
int DecodeOne(const DecodeArgs& run_args, const OutputContext& context, const std::string& input,
              const std::string& output, InputReport& report) {
  DecodeArgs args = run_args;  // --start-time and --duration turn into this input's pictures
  report.path = input;
  report.output = output;
  report.bytes = RegularFileSize(input);
  const std::string name = input == "-" ? "standard input" : input;
  OutputFile out(context);
  // PNG files are opened one by one; anything else first, so that a bad
  // output is reported before any reading or decoding.
  const bool png_files = *args.format == OutputKind::kPng && output != "-";
  if (!png_files && !out.Open(output)) return kExitIoError;
  StreamOptions options;
  options.decode.deblock = args.deblock;
  options.decode.watermark = args.watermark;
  options.decode.output = DecoderOutputFor(*args.format);
  options.threads = args.threads;
  options.settings.memory_budget = args.memory_budget;
  OutputFile timecodes(context);
  if (!args.timestamps.empty() &&
      (!timecodes.Open(args.timestamps) || !timecodes.Write(std::string_view("# timecode format v2\n")))) {
    return kExitIoError;
  }
  const std::optional<Sidecar> sidecar = ReadSidecar(kCommand, input);
  Timing timing = sidecar ? sidecar->timing : Timing{};
  if (args.rate) {
    timing.rate = *args.rate;
    timing.timestamps_ms.clear();  // the sidecar's times belong to its own rate
  }
  if (!PicturesOfTimes(args, timing, sidecar || args.rate)) {
    PrintError(kCommand, name + ": --start-time and --duration need a frame rate: give --rate (" + name +
                             " has no sidecar)");
    return kExitUsage;
  }
  if (args.frames == 0) {
    const bool ok = (png_files || out.Commit()) && (args.timestamps.empty() || timecodes.Commit());
    return ok ? kExitClean : kExitIoError;
  }
  // Decoding starts at the last intra picture at or before the start, rather
  // than at the first picture: the sidecar's index says where it lies, or
  // else a framing pass that reconstructs nothing finds it. A reader of bytes
  // that arrive cannot seek, nor can any reader past the last picture: it
  // goes on from the start, as before.
  std::optional<InputBytes> mapped;
  StreamStart from;
  std::unique_ptr<StreamReader> reader;
  if (args.start > 0 && sidecar && sidecar->intra) {
    reader = ReaderFromIndex(input, *sidecar->intra, size_t(args.start), options, mapped, from);
  }
  if (!reader) {
    reader = OpenStream(kCommand, input, options);
    if (!reader) return kExitIoError;
    if (args.start > 0) reader->SeekTo(size_t(args.start));
  }
  Destination to{out, args.timestamps.empty() ? nullptr : &timecodes, timing};
  Losses losses;
  const bool written = DecodeStream(args, input, output, *reader, from, to, losses);
  StreamSummary summary = reader->summary();
  for (ByteRange& r : summary.skipped) r.offset += from.offset;
  for (size_t& offset : summary.concealed_offsets) offset += from.offset;
  report.decoded = summary.decoded;
  report.concealed = summary.concealed;
  report.skipped = summary.skipped;
  if (!written || !ReadFully(kCommand, input, *reader)) return kExitIoError;
  if (!summary.usable()) {
    PrintError(kCommand, name + ": no decodable picture");
    return kExitUnusable;
  }
  if (!summary.clean() || args.verbose) PrintSummary(name, summary, losses);
  return summary.clean() ? kExitClean : kExitDamaged;
}

}  // namespace

int RunDecode(int argc, char** argv) {
  DecodeArgs args;
  const auto line = ParseCommandLine(kCommand, argc, argv, "o:O:f:v", kLongOptions,
                                     [&args](int key, const char* value) { return TakeOption(args, key, value); });
  if (!line) return kExitUsage;
  if (AnswersHelpOrVersion(*line, kCommand, kHelp)) return kExitClean;
  if (const std::string error = CheckArgs(line->operands, args); !error.empty()) {
    return UsageError(kCommand, error);
  }
  if (args.output_dir.empty() && !BinaryOutputAllowed(kCommand, args.output, args.explicit_output)) {
    return kExitUsage;
  }
  OutputContext context{kCommand, {}};
  for (const std::string& input : args.inputs) {
    if (const auto id = InputId(input)) context.inputs.push_back(*id);
  }
  if (!args.output_dir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(args.output_dir, error);
    if (error) {
      PrintError(kCommand, args.output_dir + ": " + error.message());
      return kExitIoError;
    }
  }
  // One input's failure does not stop the others; the run's status is the
  // worst of theirs.
  std::vector<InputReport> reports(args.inputs.size());
  int status = kExitClean;
  for (size_t i = 0; i < args.inputs.size(); ++i) {
    reports[i].status = DecodeOne(args, context, args.inputs[i], OutputFor(args, args.inputs[i]), reports[i]);
    status = WorseStatus(status, reports[i].status);
  }
  if (!args.report.empty() && !WriteReport(context, args.report, reports)) status = WorseStatus(status, kExitIoError);
  return status;
}

}  // namespace zelk::tool
