// zelk encode: Y4M 4:2:0 in, stream file out, with a summary of what was
// written.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/output_file.h"
#include "tools/y4m_reader.h"
#include "zelk/encoder.h"

namespace zelk::tool {
namespace {

constexpr const char* kCommand = "encode";

constexpr const char* kUsage =
    "usage: zelk encode INPUT.y4m|- -o OUTPUT|- [options]\n"
    "\n"
    "Encodes a Y4M 4:2:0 clip (a file, or standard input for '-') into a\n"
    "stream file: the compressed pictures back to back.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE      stream file to write ('-' for standard output)\n"
    "  -k, --kind a1|a3|a0    stream kind (default a3)\n"
    "  -q, --scale N          quantiser 2..20 for a3 and a0 (default 8), quality\n"
    "                         scale 20..120 for a1 (default 50); lower is better\n"
    "  -b, --bitrate BPS      target bits per second (k and M suffixes); the\n"
    "                         scale then changes from picture to picture\n"
    "  -i, --intra-period N   an intra picture at least every N pictures (default 60)\n"
    "      --fixed-period     intra pictures only every N pictures, none at scene\n"
    "                         changes or where one would cost less\n"
    "  -l, --layout 0|1       output layout byte: 0 YUY2 (default), 1 UYVY\n"
    "  -d, --deblock          the stream is meant for decoding with deblocking on\n"
    "  -n, --frames N         encode at most N pictures\n"
    "  -Q, --quiet            print no summary\n"
    "  -h, --help             show this help\n";

struct Options {
  std::string input;
  std::string output;
  EncoderSettings settings;
  long frames = -1;
  bool quiet = false;
};

std::optional<StreamKind> ParseKind(const std::string& text) {
  if (text == "a1" || text == "A1") return StreamKind::kA1;
  if (text == "a3" || text == "A3") return StreamKind::kA3;
  if (text == "a0" || text == "A0") return StreamKind::kA0;
  return std::nullopt;
}

// "2500000", "2500k", "2.5M".
std::optional<double> ParseBitRate(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return std::nullopt;
  if (*end == 'k' || *end == 'K') {
    value *= 1e3;
    ++end;
  } else if (*end == 'M' || *end == 'm') {
    value *= 1e6;
    ++end;
  }
  if (*end != '\0' || !(value > 0) || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool UsageError(const std::string& message) {
  PrintError(kCommand, message + " (see 'zelk encode --help')");
  return false;
}

// Fills `o`; false after printing why. `help` is set for -h.
bool ParseOptions(int argc, char** argv, Options& o, bool& help) {
  help = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return UsageError("option " + arg + " needs a value");
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "-h" || arg == "--help") {
      help = true;
      return true;
    } else if (arg == "-o" || arg == "--output") {
      if (!value(o.output)) return false;
    } else if (arg == "-k" || arg == "--kind") {
      if (!value(v)) return false;
      const auto kind = ParseKind(v);
      if (!kind) return UsageError("unknown stream kind '" + v + "' (a1, a3 or a0)");
      o.settings.kind = *kind;
    } else if (arg == "-q" || arg == "--scale" || arg == "-i" || arg == "--intra-period" ||
               arg == "-l" || arg == "--layout" || arg == "-n" || arg == "--frames") {
      if (!value(v)) return false;
      const auto n = ParseCount(v.c_str());
      if (!n) return UsageError("option " + arg + " needs a whole number, not '" + v + "'");
      if (arg == "-q" || arg == "--scale") o.settings.scale = *n;
      if (arg == "-i" || arg == "--intra-period") o.settings.intra_period = *n;
      if (arg == "-n" || arg == "--frames") o.frames = *n;
      if (arg == "-l" || arg == "--layout") {
        if (*n > 1) return UsageError("output layout must be 0 or 1");
        o.settings.output_layout = static_cast<uint8_t>(*n);
      }
    } else if (arg == "-b" || arg == "--bitrate") {
      if (!value(v)) return false;
      const auto rate = ParseBitRate(v);
      if (!rate) return UsageError("bad bit rate '" + v + "'");
      o.settings.bit_rate = *rate;
    } else if (arg == "--fixed-period") {
      o.settings.adaptive_intra = false;
    } else if (arg == "-d" || arg == "--deblock") {
      o.settings.deblock = true;
    } else if (arg == "-Q" || arg == "--quiet") {
      o.quiet = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else if (o.input.empty()) {
      o.input = arg;
    } else {
      return UsageError("more than one input given");
    }
  }
  if (o.input.empty()) return UsageError("no input given");
  if (o.output.empty()) return UsageError("no output given (-o FILE)");
  return true;
}

// Squared error of the visible picture against the input, per plane.
struct ErrorSums {
  double squared[3] = {};
  double samples[3] = {};

  void Add(int plane, const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
           int width, int height) {
    double sum = 0;
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) {
        const int d = a[r * a_stride + c] - b[r * b_stride + c];
        sum += d * d;
      }
    }
    squared[plane] += sum;
    samples[plane] += static_cast<double>(width) * height;
  }
  double Psnr(int plane) const {
    if (squared[plane] == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 * samples[plane] / squared[plane]);
  }
};

struct Totals {
  long pictures = 0;
  long by_type[3] = {};
  uint64_t bytes = 0;
  ErrorSums error;
};

void AddPicture(const Y4mReader& in, const Encoder& encoder, const EncodedPicture& e, Totals& t) {
  const Y4mFormat& f = in.format();
  const PictureView r = encoder.reconstruction();
  t.error.Add(0, in.y(), f.width, r.y, r.luma_stride, f.width, f.height);
  t.error.Add(1, in.u(), f.chroma_width(), r.u, r.chroma_stride, f.chroma_width(), f.chroma_height());
  t.error.Add(2, in.v(), f.chroma_width(), r.v, r.chroma_stride, f.chroma_width(), f.chroma_height());
  ++t.pictures;
  ++t.by_type[static_cast<int>(e.type) - static_cast<int>(PictureType::kIntra)];
  t.bytes += e.bytes.size();
}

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
  if (s.bit_rate > 0 && std::fabs(rate / s.bit_rate - 1) > 0.1) {
    std::fprintf(to, "target of %.1f kbit/s not reached: the scale stayed near its %s limit\n",
                 s.bit_rate / 1000, rate > s.bit_rate ? "coarsest" : "finest");
  }
}

// Reads every picture and writes its compressed form; false after printing
// an error.
bool EncodeAll(Y4mReader& in, const Options& o, OutputFile& out, Totals& totals) {
  // Made at the first picture: a header that claims huge pictures costs
  // nothing until their bytes arrive.
  std::optional<Encoder> encoder;
  ProgressLine progress(kCommand);
  while (o.frames < 0 || totals.pictures < o.frames) {
    const Y4mReader::Result r = in.ReadFrame();
    if (r == Y4mReader::Result::kEnd) break;
    if (r == Y4mReader::Result::kError) {
      progress.Finish();
      PrintError(kCommand, o.input + ": " + in.error());
      return false;
    }
    const Y4mFormat& f = in.format();
    if (!encoder) encoder.emplace(o.settings);
    const EncodedPicture e = encoder->Encode({in.y(), in.u(), in.v(), f.width, f.chroma_width(),
                                              f.chroma_width()});
    if (!out.Write(e.bytes)) return false;
    AddPicture(in, *encoder, e, totals);
    progress.Update(static_cast<size_t>(totals.pictures), totals.bytes);
  }
  progress.Finish();
  if (totals.pictures == 0) {
    PrintError(kCommand, o.input + ": no pictures in the input");
    return false;
  }
  return true;
}

// Hosts of the legacy entry keep a macroblock map of fixed room and refuse
// larger pictures; the bounded API has no such limit.
void WarnAboutLegacyRoom(const EncoderSettings& s) {
  const long macroblocks = static_cast<long>((s.width + 15) / 16) * ((s.height + 15) / 16);
  const long room = s.kind == StreamKind::kA1 ? 2025 : 1350;
  if (macroblocks <= room) return;
  PrintError(kCommand, "note: " + std::to_string(macroblocks) + " macroblocks per picture; hosts of the legacy entry refuse more than " +
                           std::to_string(room) + " for this kind");
}

int Encode(const Options& given) {
  Options o = given;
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
  bool ok = false;
  try {
    ok = out.Open(o.output) && EncodeAll(in, o, out, totals) && out.Commit();
  } catch (const std::bad_alloc&) {
    PrintError(kCommand, "out of memory for pictures of this size");
  }
  close_input();
  if (!ok) return kExitIoError;
  if (!o.quiet) PrintSummary(o.output == "-" ? stderr : stdout, in.format(), o.settings, totals);
  return kExitClean;
}

}  // namespace

int RunEncode(int argc, char** argv) {
  Options o;
  bool help = false;
  if (!ParseOptions(argc, argv, o, help)) return kExitUsage;
  if (help) {
    std::fputs(kUsage, stdout);
    return kExitClean;
  }
  return Encode(o);
}

}  // namespace zelk::tool
