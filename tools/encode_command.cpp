// zelk encode: Y4M 4:2:0 in, stream file out, with a summary of what was
// written.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/output_file.h"
#include "tools/report.h"
#include "tools/sidecar.h"
#include "tools/y4m_reader.h"
#include "zelk/encoder.h"

namespace zelk::tool {
namespace {

constexpr const char* kCommand = "encode";

constexpr const char* kUsage =
    "usage: zelk encode [options] INPUT.y4m|- [-o OUTPUT|-]\n"
    "\n"
    "Encodes a Y4M 4:2:0 clip (a file, or standard input for '-') into a\n"
    "stream file: the compressed pictures back to back.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE      stream file to write ('-' for standard output, the\n"
    "                         default, which must not be a terminal unless -o -\n"
    "                         is given)\n"
    "  -k, --kind a1|a3|a0    stream kind (default a3)\n"
    "  -q, --scale N          quantiser 2..20 for a3 and a0 (default 8), quality\n"
    "                         scale 20..120 for a1 (default 50); lower is better\n"
    "  -b, --bitrate BPS      target bits per second (k and M suffixes); a file\n"
    "                         is read in passes first to find the scale that\n"
    "                         meets it, a pipe planned picture by picture\n"
    "  -i, --intra-period N   an intra picture at least every N pictures (default 60)\n"
    "      --fixed-period     intra pictures only every N pictures, none at scene\n"
    "                         changes or where one would cost less\n"
    "  -l, --layout 0|1       output layout byte: 0 YUY2 (default), 1 UYVY\n"
    "  -d, --deblock          the stream is meant for decoding with deblocking on\n"
    "      --preset P         fast, default or slow: time spent per block\n"
    "  -n, --frames N         encode at most N pictures\n"
    "  -Q, --quiet            print no summary\n"
    "      --no-sidecar       write no OUTPUT.json beside the stream file (it keeps\n"
    "                         the frame rate, sample aspect and field order)\n"
    "      --timestamps FILE  picture times for the sidecar, an mkvmerge timecode\n"
    "                         file of format v2\n"
    "  -h, --help             show this help\n"
    "      --version          show the version\n";

// What the command line asked for. RunEncode fills it through TakeOption; Encode then works on a
// copy and adds what only the input can tell: picture size, frame rate and picture count.
struct Options {
  std::string input;
  std::string output = "-";
  bool explicit_output = false;  // -o given
  EncoderSettings settings;
  // Negative means no limit; EncodeAll and PicturesInFile both test the sign.
  long frames = -1;
  bool quiet = false;
  bool sidecar = true;     // --no-sidecar turns it off
  std::string timecodes;   // --timestamps FILE
  std::vector<double> times;  // read from it
};

// --timestamps must give every picture written a time: false after saying
// so, before the stream file is in place.
bool EnoughTimes(const Options& o, long pictures) {
  // An empty file name means the option was not given. Surplus times are accepted, since
  // WriteSidecar copies only the first ones; too few would take that copy past the end of the
  // vector.
  if (o.timecodes.empty() || o.times.size() >= size_t(pictures)) return true;
  PrintError(kCommand, o.timecodes + ": " + std::to_string(o.times.size()) + " times for " +
                           std::to_string(pictures) + " pictures");
  return false;
}

std::optional<StreamKind> ParseKind(const std::string& text) {
  if (text == "a1" || text == "A1") return StreamKind::kA1;
  if (text == "a3" || text == "A3") return StreamKind::kA3;
  if (text == "a0" || text == "A0") return StreamKind::kA0;
  return std::nullopt;
}

// "2500000", "2500k", "2.5M".
std::optional<double> ParseBitRate(const std::string& text) {
  // strtod leaves `end` at the first character it did not use. For "2.5M" that is the M: 2.5
  // becomes 2500000 and `end` steps on to the terminator.
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // Nothing was converted, as with an empty string or a bare "k".
  if (end == text.c_str()) return std::nullopt;
  if (*end == 'k' || *end == 'K') {
    value *= 1e3;
    ++end;
  } else if (*end == 'M' || *end == 'm') {
    value *= 1e6;
    ++end;
  }
  // Anything left after the one suffix is refused, as in "2.5Mb". Writing !(value > 0) instead of
  // value <= 0 also turns away NaN, and isfinite turns away "inf" and overflowing numbers.
  if (*end != '\0' || !(value > 0) || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<EncoderPreset> ParsePreset(const std::string& text) {
  if (text == "fast") return EncoderPreset::kFast;
  if (text == "default") return EncoderPreset::kDefault;
  if (text == "slow") return EncoderPreset::kSlow;
  return std::nullopt;
}

// Keys for options without a short letter. TakeOption switches on these and on the letters
// together, so the values must stay clear of every letter in use.
enum LongOnly : int { kFixedPeriod = kFirstLongOnly, kNoSidecar, kTimestamps, kPreset };

// A long name with a short form carries that letter as its key, so --scale and -q reach the same
// code in TakeOption. A new letter also has to go into the short option string in RunEncode.
constexpr LongOption kLongOptions[] = {
    {"output", required_argument, 'o'},   {"kind", required_argument, 'k'},
    {"scale", required_argument, 'q'},    {"bitrate", required_argument, 'b'},
    {"intra-period", required_argument, 'i'}, {"fixed-period", no_argument, kFixedPeriod},
    {"layout", required_argument, 'l'},   {"deblock", no_argument, 'd'},
    {"frames", required_argument, 'n'},   {"quiet", no_argument, 'Q'},
    {"no-sidecar", no_argument, kNoSidecar}, {"timestamps", required_argument, kTimestamps},
    {"preset", required_argument, kPreset},
};

// One option into `o`; an error message, empty when it is usable.
std::string TakeOption(Options& o, int key, const char* value) {
  // Options without an argument may come with a null value, from which a std::string must not be
  // built.
  const std::string v = value ? value : "";
  switch (key) {
    case 'o':
      o.output = v;
      o.explicit_output = true;
      return {};
    case 'k': {
      const auto kind = ParseKind(v);
      if (!kind) return "unknown stream kind '" + v + "' (a1, a3 or a0)";
      o.settings.kind = *kind;
      return {};
    }
    case 'b': {
      const auto rate = ParseBitRate(v);
      if (!rate) return "bad bit rate '" + v + "'";
      o.settings.bit_rate = *rate;
      return {};
    }
    case kPreset: {
      const auto preset = ParsePreset(v);
      if (!preset) return "unknown preset '" + v + "' (fast, default or slow)";
      o.settings.preset = *preset;
      return {};
    }
    case kFixedPeriod: o.settings.adaptive_intra = false; return {};
    case 'd': o.settings.deblock = true; return {};
    case 'Q': o.quiet = true; return {};
    case kNoSidecar: o.sidecar = false; return {};
    case kTimestamps: o.timecodes = v; return {};
  }
  // -q, -i, -l, -n: whole numbers.
  const auto n = ParseCount(value);
  // Printing the key as a character works because every long-only key has returned from the switch
  // above; only letters get this far.
  if (!n) return std::string("option -") + char(key) + " needs a whole number, not '" + v + "'";
  // The scale's range depends on the stream kind, and -k may still follow on the command line. So
  // the number is only stored here, and Encode passes the finished settings to
  // CheckEncoderSettings.
  if (key == 'q') o.settings.scale = *n;
  if (key == 'i') o.settings.intra_period = *n;
  if (key == 'n') o.frames = *n;
  if (key == 'l') {
    if (*n > 1) return "output layout must be 0 or 1";
    o.settings.output_layout = static_cast<uint8_t>(*n);
  }
  return {};
}

// Squared error of the visible picture against the input, per plane.
struct ErrorSums {
  // Indexed by plane: 0 is Y, 1 is U, 2 is V. The sums run over the whole clip, so Psnr gives one
  // figure for all pictures together, not a mean of per-picture figures.
  double squared[3] = {};
  double samples[3] = {};

  void Add(int plane, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
           int width, int height) {
    // Exact in integers: a row of up to 65535 squares of up to 255^2 stays
    // within 32 bits, a plane within 64, and either within the 2^53 where a
    // double holds every integer.
    uint64_t sum = 0;
    for (int r = 0; r < height; ++r) {
      // The widest row the bound above allows is 65535 * 65025 = 4261413375, just under the
      // 4294967295 that 32 bits hold.
      uint32_t row = 0;
      for (int c = 0; c < width; ++c) {
        // The bytes are promoted to int before subtracting, so the difference keeps its sign, from
        // -255 to 255.
        const int d = a[r * a_stride + c] - b[r * b_stride + c];
        row += static_cast<uint32_t>(d * d);
      }
      sum += row;
    }
    squared[plane] += static_cast<double>(sum);
    samples[plane] += static_cast<double>(width) * height;
  }
  double Psnr(int plane) const {
    // Identical planes would divide by zero below. Otherwise a mean squared error of 1 gives 10 *
    // log10(65025), about 48.13 dB.
    if (squared[plane] == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 * samples[plane] / squared[plane]);
  }
};

// Running sums over the pictures written so far. Before a picture is added, `pictures` is its
// index and `bytes` is the offset at which it starts in the stream; EncodeAll relies on both.
struct Totals {
  IntraIndex intra;  // for the sidecar
  long pictures = 0;
  long by_type[3] = {};
  uint64_t bytes = 0;
  ErrorSums error;
};

// Compares the input frame still held by the reader with the encoder's reconstruction of it, so it
// must run after Encode and before the next ReadFrame. Only the visible width and height are
// compared; the strides may be wider.
void AddPicture(const Y4mReader& in, const Encoder& encoder, const EncodedPicture& e, Totals& t) {
  const Y4mFormat& f = in.format();
  const PictureView r = encoder.reconstruction();
  t.error.Add(0, in.y(), f.width, r.y, r.luma_stride, f.width, f.height);
  t.error.Add(1, in.u(), f.chroma_width(), r.u, r.chroma_stride, f.chroma_width(), f.chroma_height());
  t.error.Add(2, in.v(), f.chroma_width(), r.v, r.chroma_stride, f.chroma_width(), f.chroma_height());
  ++t.pictures;
  // Counts from kIntra, so intra, delta and repeat land in slots 0, 1 and 2. This holds only while
  // the enum keeps these three consecutive and in that order.
  ++t.by_type[static_cast<int>(e.type) - static_cast<int>(PictureType::kIntra)];
  t.bytes += e.bytes.size();
}

// Needs at least one picture, as it divides by the count; EncodeAll fails on an empty input, so
// Encode does not get here with none. For example, 100 pictures in 500000 bytes are 40000 bits
// each, which at 25 pictures/s makes 1000 kbit/s.
void PrintSummary(std::FILE* to, const Y4mFormat& f, const EncoderSettings& s, const Totals& t) {
  const double pixels = static_cast<double>(f.width) * f.height * t.pictures;
  const double bits = 8.0 * static_cast<double>(t.bytes);
  std::fprintf(to,
               "%ld pictures (%ld intra, %ld delta, %ld repeat), %llu bytes, %.4f bits per pixel, "
               "%.1f kbit/s at %.3f pictures/s\n",
               t.pictures, t.by_type[0], t.by_type[1], t.by_type[2],
               static_cast<unsigned long long>(t.bytes), bits / pixels,
               bits / t.pictures * f.frame_rate() / 1000, f.frame_rate());
  std::fprintf(to, "PSNR Y %.2f dB, U %.2f dB, V %.2f dB\n", t.error.Psnr(0), t.error.Psnr(1),
               t.error.Psnr(2));
  // The scale range bounds what a clip can cost; say so when the target lay
  // outside it.
  const double rate = bits / t.pictures * f.frame_rate();
  // A bit rate of 0 means no target was set. With a target of 1000 kbit/s, 1150 is 15% over and
  // names the coarsest limit, 880 is 12% under and names the finest, and 1080 passes without a
  // word.
  if (s.bit_rate > 0 && std::fabs(rate / s.bit_rate - 1) > 0.1) {
    std::fprintf(to, "target of %.1f kbit/s not reached: the scale stayed near its %s limit\n",
                 s.bit_rate / 1000, rate > s.bit_rate ? "coarsest" : "finest");
  }
}

// Reads every picture and writes its compressed form; false after printing
// an error.
bool EncodeAll(Y4mReader& in, std::FILE* in_file, const Options& o, const RatePlan& plan, OutputFile& out,
               Totals& totals) {
  // Stays 0 when the input has no regular file size. The position is then not asked for in the
  // loop, and the progress line is given 0 instead.
  const uint64_t input_bytes = RegularFileSize(o.input).value_or(0);
  // Made at the first picture: a header that claims huge pictures costs
  // nothing until their bytes arrive.
  std::optional<Encoder> encoder;
  ProgressLine progress("Encoded", input_bytes);
  while (o.frames < 0 || totals.pictures < o.frames) {
    const Y4mReader::Result r = in.ReadFrame();
    if (r == Y4mReader::Result::kEnd) break;
    if (r == Y4mReader::Result::kError) {
      progress.Finish();
      PrintError(kCommand, o.input + ": " + in.error());
      return false;
    }
    const Y4mFormat& f = in.format();
    if (!encoder) encoder.emplace(o.settings, plan);
    const EncodedPicture e = encoder->Encode({in.y(), in.u(), in.v(), f.width, f.chroma_width(),
                                              f.chroma_width()});
    if (!out.Write(e.bytes)) return false;
    // Must come before AddPicture, which moves both counts past this picture. If the first three
    // pictures took 900 bytes and the fourth is intra, the entry is (3, 900).
    if (e.type == PictureType::kIntra) totals.intra.pictures.emplace_back(totals.pictures, totals.bytes);
    AddPicture(in, *encoder, e, totals);
    const long at = input_bytes ? std::ftell(in_file) : -1;
    progress.Update(static_cast<size_t>(totals.pictures), at > 0 ? uint64_t(at) : 0);
  }
  progress.Finish();
  if (totals.pictures == 0) {
    PrintError(kCommand, o.input + ": no pictures in the input");
    return false;
  }
  return true;
}

// With a bit rate and a file, passes over the pictures first plan the
// scale that meets it; the file is then back where its pictures start. A
// pipe, or a file that cannot seek, is encoded in one pass. False after
// printing an error.
bool PlanRate(std::FILE* file, const Options& o, RatePlan& plan) {
  // No target, or no known picture count as with a pipe: `plan` stays as the caller made it and
  // the encoder works with that.
  if (o.settings.bit_rate == 0 || o.settings.pictures == 0) return true;
  const long start = std::ftell(file);
  if (start < 0) return true;
  RatePlanner planner(o.settings);
  ProgressLine progress("Planned", 0);
  int64_t planned = 0;
  // Each pass rewinds to byte 0 and uses a reader of its own, so the caller's reader keeps its
  // parsed header. The planner is shown the same pictures each time and decides through NextPass
  // whether to see them again.
  do {
    if (std::fseek(file, 0, SEEK_SET) != 0) break;
    Y4mReader pass(file);
    if (!pass.ReadHeader()) break;
    // A read error merely ends the pass here; EncodeAll reads the pictures again and does the
    // reporting.
    for (int64_t i = 0; i < o.settings.pictures && pass.ReadFrame() == Y4mReader::Result::kFrame; ++i) {
      const Y4mFormat& f = pass.format();
      planner.Add({pass.y(), pass.u(), pass.v(), f.width, f.chroma_width(), f.chroma_width()});
      progress.Update(static_cast<size_t>(++planned), 0);
    }
  } while (planner.NextPass());
  progress.Finish();
  // The caller's reader has already consumed the header and expects the first frame next. Without
  // this seek EncodeAll would start wherever the last pass stopped.
  if (std::fseek(file, start, SEEK_SET) != 0) {
    PrintError(kCommand, o.input + ": " + std::strerror(errno));
    return false;
  }
  plan = planner.Plan();
  return true;
}

// Hosts of the legacy entry keep a macroblock map of fixed room and refuse
// larger pictures; the bounded API has no such limit.
void WarnAboutLegacyRoom(const EncoderSettings& s) {
  // Both sides are rounded up to whole macroblocks of 16. A 720x576 picture has 45 * 36 = 1620,
  // which fits the room for a1 but brings the note for a3 and a0. It is only a note: encoding goes
  // on.
  const long macroblocks = static_cast<long>((s.width + 15) / 16) * ((s.height + 15) / 16);
  const long room = s.kind == StreamKind::kA1 ? 2025 : 1350;
  if (macroblocks <= room) return;
  PrintError(kCommand, "note: " + std::to_string(macroblocks) + " macroblocks per picture; hosts of the legacy entry refuse more than " +
                           std::to_string(room) + " for this kind");
}

// How many pictures a Y4M file holds after its header, by its size (frames
// with parameters make it an estimate), at most `frames`; 0 for a pipe.
int64_t PicturesInFile(const Options& o, const Y4mFormat& f, std::FILE* file) {
  // The current file position is taken as the end of the header, so this has to run after
  // ReadHeader and before any frame is read.
  const uint64_t size = RegularFileSize(o.input).value_or(0);
  const long at = size ? std::ftell(file) : -1;
  // Also keeps the unsigned subtraction below from wrapping when the position is at or past the
  // end.
  if (at < 0 || static_cast<uint64_t>(at) >= size) return 0;
  const uint64_t samples = uint64_t{1} * f.width * f.height + uint64_t{2} * f.chroma_width() * f.chroma_height();
  // sizeof counts the string's terminator, hence the - 1, leaving 6 bytes. At 352x288 a frame
  // takes 6 + 152064 = 152070 bytes, so 1520700 bytes after the header are 10 pictures.
  const uint64_t frame = sizeof "FRAME\n" - 1 + samples;
  const auto pictures = static_cast<int64_t>((size - static_cast<uint64_t>(at)) / frame);
  return o.frames >= 0 ? std::min<int64_t>(pictures, o.frames) : pictures;
}

// The clip's timing beside the stream file, for zelk decode and zelk info.
bool WriteSidecar(const Options& o, const Y4mFormat& f, const Totals& totals, const OutputContext& context) {
  const long pictures = totals.pictures;
  Timing timing;
  timing.rate = {f.rate_numerator, f.rate_denominator};
  timing.interlace = f.interlace;
  timing.aspect_width = f.aspect_width;
  timing.aspect_height = f.aspect_height;
  // Stays within the vector because EnoughTimes has passed before Encode calls this.
  if (!o.timecodes.empty()) timing.timestamps_ms.assign(o.times.begin(), o.times.begin() + pictures);
  IntraIndex intra = totals.intra;
  intra.stream_bytes = totals.bytes;
  OutputFile sidecar(context);
  // Stops at the first step that fails. The stream file is already committed by then, so a failure
  // here changes the exit code but leaves that file in place.
  return sidecar.Open(SidecarPath(o.output)) && sidecar.Write(SidecarJson(timing, size_t(pictures), &intra)) &&
         sidecar.Commit();
}

// Runs the whole job: times file, input header, settings check, then planning, encoding and
// commit, and last the sidecar and summary. Each return after the input is opened must be preceded
// by close_input.
int Encode(const Options& given) {
  Options o = given;
  if (!o.timecodes.empty()) {
    std::string error;
    auto times = ReadTimecodes(o.timecodes, error);
    if (!times) {
      PrintError(kCommand, o.timecodes + ": " + error);
      return kExitIoError;
    }
    o.times = std::move(*times);
  }
  std::FILE* file = o.input == "-" ? stdin : std::fopen(o.input.c_str(), "rb");
  if (!file) {
    PrintError(kCommand, o.input + ": " + std::strerror(errno));
    return kExitIoError;
  }
  Y4mReader in(file);
  const bool header = in.ReadHeader();
  auto close_input = [&] {
    if (file != stdin) std::fclose(file);
  };
  if (!header) {
    PrintError(kCommand, o.input + ": " + in.error());
    close_input();
    return kExitIoError;
  }
  // Decoders refuse larger pictures unless told otherwise, and the memory
  // such pictures take is better not found missing halfway.
  const Settings decoder_limits;
  if (in.format().width > decoder_limits.max_width || in.format().height > decoder_limits.max_height) {
    PrintError(kCommand, o.input + ": pictures larger than " + std::to_string(decoder_limits.max_width) + "x" +
                             std::to_string(decoder_limits.max_height) + " are not supported");
    close_input();
    return kExitIoError;
  }
  o.settings.width = in.format().width;
  o.settings.height = in.format().height;
  o.settings.frame_rate = in.format().frame_rate();
  // The file still stands right after the header here, as PicturesInFile requires. The count it
  // gives also decides whether PlanRate makes any passes.
  o.settings.pictures = PicturesInFile(o, in.format(), file);
  const std::string problem = CheckEncoderSettings(o.settings);
  if (!problem.empty()) {
    PrintError(kCommand, problem);
    close_input();
    return kExitUsage;
  }
  WarnAboutLegacyRoom(o.settings);
  OutputContext context{kCommand, {}};
  if (const auto id = InputId(o.input)) context.inputs.push_back(*id);
  OutputFile out(context);
  Totals totals;
  RatePlan plan;
  bool ok = false;
  try {
    // The order matters: the plan must exist before EncodeAll builds its encoder from it, and the
    // times can only be checked once the pictures are counted. Any failure skips Commit.
    ok = out.Open(o.output) && PlanRate(file, o, plan) && EncodeAll(in, file, o, plan, out, totals) && EnoughTimes(o, totals.pictures) &&
         out.Commit();
  } catch (const std::bad_alloc&) {
    // `ok` is still false after the exception, so this path closes the input and ends in the I/O
    // error exit like the others.
    PrintError(kCommand, "out of memory for pictures of this size");
  }
  close_input();
  if (!ok) return kExitIoError;
  // Beside a stream file only: never beside a device, a FIFO or a symlink's
  // target, where a second file has no place.
  if (o.sidecar && out.renamed() && !WriteSidecar(o, in.format(), totals, context)) return kExitIoError;
  // With '-' the stream itself goes to standard output, so the summary has to go to standard error
  // to stay out of it.
  if (!o.quiet) PrintSummary(o.output == "-" ? stderr : stdout, in.format(), o.settings, totals);
  return kExitClean;
}

}  // namespace

int RunEncode(int argc, char** argv) {
  Options o;
  // A colon marks a letter that takes a value; d and Q take none. These letters must agree with
  // the keys in kLongOptions and with the cases in TakeOption.
  const auto line = ParseCommandLine(kCommand, argc, argv, "o:k:q:b:i:l:dn:Q", kLongOptions,
                                     [&o](int key, const char* value) { return TakeOption(o, key, value); });
  if (!line) return kExitUsage;
  if (AnswersHelpOrVersion(*line, kCommand, kUsage)) return kExitClean;
  if (line->operands.empty()) return UsageError(kCommand, "no input given");
  if (line->operands.size() > 1) return UsageError(kCommand, "more than one input given");
  o.input = line->operands[0];
  // Asked before Encode opens or reads anything, so a refusal costs no work. An explicit -o - is
  // passed along because it lets the stream go to a terminal.
  if (!BinaryOutputAllowed(kCommand, o.output, o.explicit_output)) return kExitUsage;
  return Encode(o);
}

}  // namespace zelk::tool
