// One table of the codec's speed, measured in one run on the first 40
// frames of the surveillance clip walkway-720x480.y4m and, beside them, on
// the frames of megamind-720x480.y4m. For each clip:
//
// - libjpeg-turbo's decoding of the frames (quality 75, 4:2:0) to bottom-up
//   BGR and to planar YUV, the anchor;
// - kinds A3, A1 and A0 at the scale whose intra pictures' bytes per
//   picture come closest to JPEG's on the same frames: intra, delta and
//   repeat pictures separately, to BGR and to planes only, against the
//   anchor and against the plain path;
// - the legacy entry against the bounded API on the same kind A3 pictures,
//   and the TSC ticks per coded pair of each bit reader;
// - the encoder at its defaults (as `zelk encode` runs it) for each kind
//   against libjpeg-turbo encoding the same planes at quality 75;
// - threads on a busy machine (kind A1 at the encoder's defaults), on the
//   machine as it is and with half its cores kept busy by processes the
//   report starts: `zelk decode --threads 8` against eight one-thread
//   Decoders at once, and the default thread count against the best fixed
//   one.
//
// Then, once: the BGR converter and a repeat picture against a memcpy of
// the same bytes (walkway), the fastest inverse DCT against the plain one,
// and decoding a stream on 1, 2, 4 ... all threads (megamind). A closing
// table gives every ratio that has a target beside its target.
//
// Every figure is the median of several passes over the same pictures, and
// every ratio the median of alternating passes' ratios; the machine is
// shared, so the load average is printed at the start and the end and only
// the ratios between rows mean anything.
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "benchmarks/dsp/kernel_tables.h"
#include "benchmarks/encoder/clip.h"
#include "benchmarks/encoder/encode_race.h"
#include "benchmarks/encoder/timing.h"
#include "benchmarks/parallel/stream_runs.h"
#include "bitstream/bit_reader.h"
#include "bitstream/fast_bit_reader.h"
#include "bitstream/lazy_bit_reader.h"
#include "coefficients/block_syntax_a3a0.h"
#include "decoder/thread_count.h"
#include "dsp/dsp.h"
#include "zelk/decoder.h"
#include "zelk/encoder.h"
#include "zelk/parallel.h"
#include "zelkdec.h"

namespace zelk::bench {
namespace {

using Picture = std::vector<uint8_t>;

constexpr int kPasses = 15;
// For rows whose passes take long: the plain path, the encoders, threads.
constexpr int kFewPasses = 7;
// libjpeg-turbo's quality, the same for decoding as for the encoder race.
constexpr int kJpegQuality = kRaceJpegQuality;
// Frames of the surveillance clip the report uses.
constexpr size_t kSurveillanceFrames = 40;

// Timing -----------------------------------------------------------------------

// Pictures per second: `count` pictures per pass, median pass time.
template <class Pass>
double Rate(size_t count, Pass&& pass, int passes = kPasses) {
  std::vector<double> seconds;
  for (int i = 0; i < passes; ++i) seconds.push_back(TimePass(pass));
  return double(count) / Median(seconds);
}

// Two measurements in alternating passes, so that both see the same load:
// the first one's median rate and the median of the passes' ratios.
struct Paired {
  double rate = 0, ratio = 0;
};

template <class Pass, class AnchorPass>
Paired Pair(size_t count, Pass&& pass, size_t anchor_count, AnchorPass&& anchor_pass, int passes = kPasses) {
  std::vector<double> seconds, ratios;
  for (int i = 0; i < passes; ++i) {
    seconds.push_back(TimePass(pass));
    const double anchor_seconds = TimePass(anchor_pass);
    ratios.push_back(double(count) / seconds.back() / (double(anchor_count) / anchor_seconds));
  }
  return {double(count) / Median(seconds), Median(ratios)};
}

// The machine ------------------------------------------------------------------

std::string LoadAverage() {
  double load[3];
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

int Cores() { return int(std::max(1u, std::thread::hardware_concurrency())); }

const char* BestTableName() {
  for (const auto& [name, dsp] : KernelTables()) {
    if (dsp == &BestDsp()) return name;
  }
  return "unknown";
}

// The vector instruction sets the CPU has, of those the kernels may use.
std::string CpuFeatures() {
  std::string features;
#if defined(__x86_64__)
  __builtin_cpu_init();
  const std::pair<const char*, bool> sets[] = {
      {"sse2", __builtin_cpu_supports("sse2")},           {"ssse3", __builtin_cpu_supports("ssse3")},
      {"sse4.1", __builtin_cpu_supports("sse4.1")},       {"avx2", __builtin_cpu_supports("avx2")},
      {"bmi2", __builtin_cpu_supports("bmi2")},           {"avx512f", __builtin_cpu_supports("avx512f")},
      {"avx512bw", __builtin_cpu_supports("avx512bw")},   {"avx512dq", __builtin_cpu_supports("avx512dq")},
      {"avx512vl", __builtin_cpu_supports("avx512vl")},   {"avx512vbmi", __builtin_cpu_supports("avx512vbmi")},
      {"avx512ifma", __builtin_cpu_supports("avx512ifma")}};
  for (const auto& [name, has] : sets) {
    if (has) features += std::string(features.empty() ? "" : " ") + name;
  }
#endif
  return features.empty() ? "none the kernels use" : features;
}

// Printing -----------------------------------------------------------------------

void PrintHeading(const std::string& title, const char* unit = "pictures/s") {
  std::printf("\n%s\n%-44s %12s  %s\n", title.c_str(), "", unit, "ratio");
}

// A row's rate and ratio; with a target, the target and whether the ratio
// reaches it.
void PrintRow(const std::string& what, double rate, double ratio, const char* anchor_name, double target = 0) {
  std::printf("%-44s %12.0f  %5.2fx ", what.c_str(), rate, ratio);
  if (target > 0) {
    std::printf("%-24s target %.2fx, %s\n", anchor_name, target, ratio >= target ? "met" : "below");
  } else {
    std::printf("%s\n", anchor_name);
  }
}

void PrintRow(const std::string& what, const Paired& p, const char* anchor_name, double target = 0) {
  PrintRow(what, p.rate, p.ratio, anchor_name, target);
}

// Every ratio that has a target, by clip, for the closing table.
class Targets {
 public:
  // Rows and clips print in the order they were first recorded.
  void Record(const std::string& row, const std::string& clip, double ratio, double target) {
    if (std::find(clips_.begin(), clips_.end(), clip) == clips_.end()) clips_.push_back(clip);
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.name == row; });
    if (it == rows_.end()) it = rows_.insert(rows_.end(), Row{row, target, {}});
    it->ratios[clip] = ratio;
  }

  void Print() const {
    if (rows_.empty()) return;
    std::printf("\nTargets: each ratio beside its target (met: at or above it)\n%-68s", "");
    for (const std::string& clip : clips_) std::printf("%9s%7s", clip.c_str(), "");
    std::printf("%7s\n", "target");
    for (const Row& r : rows_) {
      std::printf("%-68s", r.name.c_str());
      for (const std::string& clip : clips_) {
        const auto it = r.ratios.find(clip);
        if (it == r.ratios.end()) {
          std::printf("%9s%7s", "-", "");
        } else {
          std::printf("%8.2fx %-6s", it->second, it->second >= r.target ? "met" : "below");
        }
      }
      std::printf("%6.2fx\n", r.target);
    }
  }

 private:
  struct Row {
    std::string name;
    double target;
    std::map<std::string, double> ratios;
  };
  std::vector<Row> rows_;
  std::vector<std::string> clips_;
};

void PrintTargetRow(Targets& targets, const std::string& clip, const std::string& target_row, const std::string& what,
                    const Paired& p, const char* anchor_name, double target) {
  PrintRow(what, p, anchor_name, target);
  targets.Record(target_row, clip, p.ratio, target);
}

// libjpeg-turbo ---------------------------------------------------------------

struct JpegSet {
  std::vector<Picture> pictures;
  double mean_bytes = 0;
};

JpegSet EncodeJpeg(const Clip& clip) {
  JpegSet set;
  JpegEncoder encoder(clip);
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    const std::span<const uint8_t> jpeg = encoder.Encode(i);
    if (jpeg.empty()) break;
    set.pictures.emplace_back(jpeg.begin(), jpeg.end());
    set.mean_bytes += double(jpeg.size());
  }
  set.mean_bytes /= double(std::max<size_t>(1, set.pictures.size()));
  return set;
}

// Decoding every picture of a JpegSet, one pass.
class JpegDecoder {
 public:
  JpegDecoder(const JpegSet& set, int width, int height)
      : set_(set), w_(width), h_(height), handle_(tjInitDecompress()),
        bgr_(size_t(3) * width * height), yuv_(tjBufSizeYUV2(width, 1, height, TJSAMP_420)) {}
  ~JpegDecoder() { tjDestroy(handle_); }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  size_t count() const { return set_.pictures.size(); }
  void ToBgr() {
    for (const Picture& p : set_.pictures) {
      tjDecompress2(handle_, p.data(), p.size(), bgr_.data(), w_, 0, h_, TJPF_BGR, TJFLAG_BOTTOMUP);
    }
  }
  void ToYuv() {
    for (const Picture& p : set_.pictures) tjDecompressToYUV2(handle_, p.data(), p.size(), yuv_.data(), w_, 1, h_, 0);
  }

 private:
  const JpegSet& set_;
  int w_, h_;
  tjhandle handle_;
  std::vector<uint8_t> bgr_, yuv_;
};

// zelk pictures --------------------------------------------------------------

struct KindCase {
  const char* name;
  StreamKind kind;
  int low, high;  // the kind's scale range
  // Targets of intra pictures against libjpeg-turbo; 0: none.
  double bgr_target, planes_target;
};

constexpr KindCase kKinds[] = {
    {"A3", StreamKind::kA3, 2, 20, 3.0, 2.5},
    {"A1", StreamKind::kA1, 20, 120, 2.5, 0},
    {"A0", StreamKind::kA0, 2, 20, 2.5, 0},
};

// Encodes clip frames `order` (indices) into separate pictures.
std::vector<Picture> EncodeZelk(const Clip& clip, const EncoderSettings& s, const std::vector<size_t>& order) {
  Encoder encoder(s);
  std::vector<Picture> pictures;
  for (size_t i : order) {
    const EncodedPicture p = encoder.Encode(clip.Picture(i));
    pictures.emplace_back(p.bytes.begin(), p.bytes.end());
  }
  return pictures;
}

double MeanBytes(const std::vector<Picture>& pictures) {
  double sum = 0;
  for (const Picture& p : pictures) sum += double(p.size());
  return sum / double(std::max<size_t>(1, pictures.size()));
}

std::vector<size_t> EveryFrame(const Clip& clip) {
  std::vector<size_t> order(clip.frames.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  return order;
}

// Frames played twice each, so that the encoder sends every second one as a
// repeat picture and the others mostly as delta pictures.
std::vector<size_t> EachFrameTwice(const Clip& clip) {
  std::vector<size_t> order;
  for (size_t i = 0; i < clip.frames.size(); ++i) order.insert(order.end(), {i, i});
  return order;
}

// One kind at the scale that matches JPEG's bytes: every frame as an intra
// picture, and the frames each played twice as one stream with no forced
// intra period.
struct KindPictures {
  int scale = 0;
  std::vector<Picture> intra, predicted;
};

// The scale whose intra pictures of every frame come closest to `bytes` per
// picture. Pictures shrink as the scale grows, so a binary search finds the
// lowest scale at or under `bytes`; it or the scale below it is closest.
KindPictures MatchedPictures(const Clip& clip, const KindCase& k, double bytes) {
  std::map<int, std::vector<Picture>> tried;
  auto size_at = [&](int scale) {
    auto it = tried.find(scale);
    if (it == tried.end()) {
      it = tried.emplace(scale, EncodeZelk(clip, SettingsFor(clip, k.kind, scale, 1), EveryFrame(clip))).first;
    }
    return MeanBytes(it->second);
  };
  int low = k.low, high = k.high;
  while (low < high) {
    const int mid = (low + high) / 2;
    if (size_at(mid) <= bytes) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  if (low > k.low && std::fabs(size_at(low - 1) - bytes) < std::fabs(size_at(low) - bytes)) --low;
  size_at(low);  // the search can end on a scale it has not encoded
  KindPictures kp;
  kp.scale = low;
  kp.intra = std::move(tried[low]);
  kp.predicted = EncodeZelk(clip, SettingsFor(clip, k.kind, low, 1000), EachFrameTwice(clip));
  return kp;
}

// A clip and what its rows share: its JPEG pictures, and each kind's
// matched pictures once a row has asked for them.
struct ClipRun {
  std::string name;
  Clip clip;
  JpegSet jpeg;
  std::array<std::optional<KindPictures>, 3> kinds;

  const KindPictures& Kind(size_t k) {
    if (!kinds[k]) kinds[k] = MatchedPictures(clip, kKinds[k], jpeg.mean_bytes);
    return *kinds[k];
  }
};

// Decoding against libjpeg-turbo ---------------------------------------------------

Decoder MakeDecoder(bool plain) {
  Settings settings;
  settings.plain_kernels = plain;
  return Decoder(settings);
}

std::vector<uint8_t> OutputFor(const Picture& first, OutputFormat format) {
  return std::vector<uint8_t>(OutputSize(ReadPictureHeader(first).header, format));
}

// Seconds spent on each picture type (intra, delta, repeat) decoding
// `pictures` in order as one stream with a new decoder: each picture is
// timed on its own and the time goes to its type.
using TypeSeconds = std::array<double, 3>;

size_t TypeIndex(const Picture& p) { return size_t(p[3] - uint8_t(PictureType::kIntra)); }

size_t Count(const std::vector<Picture>& pictures, size_t type) {
  return size_t(std::count_if(pictures.begin(), pictures.end(), [&](const Picture& p) { return TypeIndex(p) == type; }));
}

TypeSeconds DecodeByType(const std::vector<Picture>& pictures, OutputFormat format, bool plain,
                         std::vector<uint8_t>& output) {
  Decoder decoder = MakeDecoder(plain);
  TypeSeconds sum{};
  for (const Picture& p : pictures) {
    const Clock::time_point t0 = Clock::now();
    decoder.Decode(p, {false, false, format}, output);
    sum[TypeIndex(p)] += Seconds(t0);
  }
  return sum;
}

// Per type: pictures per second on the fast path, and the medians of its
// ratios to the anchor and to the plain path, measured in alternating passes.
struct TypeRow {
  double rate = 0, to_anchor = 0, to_plain = 0;
};

template <class AnchorPass>
std::array<TypeRow, 3> TimeByType(const std::vector<Picture>& pictures, OutputFormat format, size_t anchor_count,
                                  AnchorPass&& anchor_pass) {
  std::vector<uint8_t> output = OutputFor(pictures.front(), format);
  std::vector<double> seconds[3], to_anchor[3], to_plain[3];
  for (int pass = 0; pass < kFewPasses; ++pass) {
    const TypeSeconds fast = DecodeByType(pictures, format, false, output);
    const TypeSeconds plain = DecodeByType(pictures, format, true, output);
    const double anchor_rate = double(anchor_count) / TimePass(anchor_pass);
    for (size_t t = 0; t < 3; ++t) {
      seconds[t].push_back(fast[t]);
      to_anchor[t].push_back(double(Count(pictures, t)) / fast[t] / anchor_rate);
      to_plain[t].push_back(plain[t] / fast[t]);
    }
  }
  std::array<TypeRow, 3> rows{};
  for (size_t t = 0; t < 3; ++t) {
    const size_t n = Count(pictures, t);
    if (n) rows[t] = {double(n) / Median(seconds[t]), Median(to_anchor[t]), Median(to_plain[t])};
  }
  return rows;
}

// Decoding every picture of `intra` (intra pictures only), one pass.
class IntraDecoder {
 public:
  IntraDecoder(const std::vector<Picture>& intra, OutputFormat format, bool plain)
      : intra_(intra), format_(format), decoder_(MakeDecoder(plain)), output_(OutputFor(intra.front(), format)) {}
  void operator()() {
    for (const Picture& p : intra_) decoder_.Decode(p, {false, false, format_}, output_);
  }

 private:
  const std::vector<Picture>& intra_;
  OutputFormat format_;
  Decoder decoder_;
  std::vector<uint8_t> output_;
};

void ReportKind(ClipRun& run, size_t kind, Targets& targets) {
  const KindCase& k = kKinds[kind];
  const KindPictures& kp = run.Kind(kind);
  JpegDecoder jpeg_decoder(run.jpeg, run.clip.format.width, run.clip.format.height);
  char title[240];
  std::snprintf(title, sizeof title,
                "%s, kind %s, %s %d: %.0f bytes per intra picture (JPEG %.0f); stream of %zu intra, %zu delta, "
                "%zu repeat pictures",
                run.name.c_str(), k.name, k.kind == StreamKind::kA1 ? "quality scale" : "quantiser", kp.scale,
                MeanBytes(kp.intra), run.jpeg.mean_bytes, Count(kp.predicted, 0), Count(kp.predicted, 1),
                Count(kp.predicted, 2));
  PrintHeading(title);
  for (const OutputFormat format : {OutputFormat::kBgr24, OutputFormat::kNone}) {
    const bool bgr = format == OutputFormat::kBgr24;
    const std::string to = bgr ? " to BGR" : " to planes";
    const char* anchor_name = bgr ? "libjpeg-turbo to BGR" : "libjpeg-turbo to YUV";
    IntraDecoder fast(kp.intra, format, false), plain(kp.intra, format, true);
    auto jpeg_pass = [&] { bgr ? jpeg_decoder.ToBgr() : jpeg_decoder.ToYuv(); };
    const size_t n = kp.intra.size(), jn = jpeg_decoder.count();
    const Paired to_jpeg = Pair(n, fast, jn, jpeg_pass);
    const double target = bgr ? k.bgr_target : k.planes_target;
    if (target > 0) {
      const std::string target_row =
          std::string(k.name) + " intra" + to + " / " + (bgr ? "tjDecompress2" : "tjDecompressToYUV2");
      PrintTargetRow(targets, run.name, target_row, "intra" + to + ", fast", to_jpeg, anchor_name, target);
    } else {
      PrintRow("intra" + to + ", fast", to_jpeg, anchor_name);
    }
    PrintRow("intra" + to + ", fast", Pair(n, fast, n, plain, kFewPasses), "plain");
    const std::array<TypeRow, 3> rows = TimeByType(kp.predicted, format, jn, jpeg_pass);
    for (const auto& [name, row] : {std::pair{"delta", rows[1]}, std::pair{"repeat", rows[2]}}) {
      if (row.rate == 0) {
        std::printf("%-44s %12s\n", (name + to).c_str(), "none");
        continue;
      }
      // A repeat picture to planes only names the planes already shown:
      // there is nothing to compare with JPEG.
      if (bgr || std::string(name) != "repeat") PrintRow(name + to + ", fast", row.rate, row.to_anchor, anchor_name);
      PrintRow(name + to + ", fast", row.rate, row.to_plain, "plain");
    }
  }
}

// The anchor, then the three kinds.
void ReportDecoding(ClipRun& run, Targets& targets) {
  JpegDecoder jpeg_decoder(run.jpeg, run.clip.format.width, run.clip.format.height);
  const double bgr = Rate(jpeg_decoder.count(), [&] { jpeg_decoder.ToBgr(); });
  const double yuv = Rate(jpeg_decoder.count(), [&] { jpeg_decoder.ToYuv(); });
  std::printf("\n%s, %zu frames: libjpeg-turbo, quality %d, 4:2:0, %.0f bytes per picture\n", run.name.c_str(),
              run.clip.frames.size(), kJpegQuality, run.jpeg.mean_bytes);
  std::printf("%-44s %12.0f\n%-44s %12.0f\n", "tjDecompress2 to bottom-up BGR", bgr, "tjDecompressToYUV2", yuv);
  for (size_t k = 0; k < std::size(kKinds); ++k) ReportKind(run, k, targets);
}

// Output conversion ------------------------------------------------------------

// The BGR converter of each kernel table and a whole repeat picture to BGR
// against a memcpy of the same bytes, all in the cache.
void ReportConversion(ClipRun& run, Targets& targets) {
  const std::vector<Picture>& pictures = run.Kind(0).predicted;
  Decoder decoder;
  std::vector<uint8_t> output = OutputFor(pictures.front(), OutputFormat::kBgr24);
  const Picture* repeat = nullptr;
  for (const Picture& p : pictures) {
    decoder.Decode(p, {false, false, OutputFormat::kBgr24}, output);
    if (TypeIndex(p) == 2) {
      repeat = &p;
      break;
    }
  }
  const PictureView v = decoder.shown();
  const ConstPlanes planes{v.y, v.u, v.v, v.luma_stride};
  std::vector<uint8_t> source(output.size(), 1);
  constexpr int kCopies = 20;
  auto copy = [&] {
    for (int i = 0; i < kCopies; ++i) {
      std::memcpy(output.data(), source.data(), output.size());
      asm volatile("" : : "r"(output.data()) : "memory");
    }
  };
  PrintHeading("Output conversion, " + run.name + ", " + std::to_string(v.width) + "x" + std::to_string(v.height) +
               " to BGR (" + std::to_string(output.size()) + " bytes)");
  PrintRow("memcpy of the BGR bytes", Rate(kCopies, copy), 1, "memcpy");
  for (const auto& [name, dsp] : KernelTables()) {
    // A structured binding is captured through a copy: C++20 compilers
    // before clang 16 cannot capture one by reference.
    auto convert = [&, dsp = dsp] {
      for (int i = 0; i < kCopies; ++i) dsp->convert_rgb24(planes, v.height, v.width, output.data());
    };
    const Paired p = Pair(kCopies, convert, kCopies, copy);
    const std::string what = std::string("BGR converter, ") + name;
    if (dsp == &BestDsp()) {
      PrintTargetRow(targets, run.name, "BGR converter (decoder's table) / memcpy", what + " (the decoder's)", p,
                     "memcpy", 0.5);
    } else {
      PrintRow(what, p, "memcpy");
    }
  }
  if (repeat) {
    auto decode = [&] {
      for (int i = 0; i < kCopies; ++i) decoder.Decode(*repeat, {false, false, OutputFormat::kBgr24}, output);
    };
    PrintTargetRow(targets, run.name, "repeat picture to BGR / memcpy", "repeat picture to BGR, fast",
                   Pair(kCopies, decode, kCopies, copy), "memcpy", 0.5);
  }
}

// Entropy decoding ---------------------------------------------------------------

#if defined(__x86_64__)
// The bit data of kind A3 intra pictures decoded macroblock by macroblock
// with one reader's block runs, and nothing else: time-stamp counter ticks
// for one pass over every picture. The blocks are cleared after each
// macroblock, as the transforming stores clear them in the decoder.
template <class Reader>
uint64_t DecodeIntraBitData(const std::vector<Picture>& intra) {
  alignas(32) int16_t blocks[6][64] = {};
  const uint64_t t0 = __rdtsc();
  for (const Picture& p : intra) {
    const PictureHeader h = ReadPictureHeader(p).header;
    Reader reader;
    StartBitReader(reader, p.data(), p.size(), h.bit_data_offset());
    const IntraPairsA3 levels(h.scale);
    for (size_t mb = 0; mb < h.macroblock_count(); ++mb) {
      DecodeIntraBlocksA3(blocks, 6, levels, reader);
      std::memset(blocks, 0, sizeof blocks);
    }
  }
  return __rdtsc() - t0;
}

// Coded run/level pairs of the pictures: their AC levels, none of them 0.
size_t CodedPairs(const std::vector<Picture>& intra) {
  alignas(32) int16_t blocks[6][64] = {};
  size_t pairs = 0;
  for (const Picture& p : intra) {
    const PictureHeader h = ReadPictureHeader(p).header;
    BitReader reader;
    StartBitReader(reader, p.data(), p.size(), h.bit_data_offset());
    const IntraPairsA3 levels(h.scale);
    for (size_t mb = 0; mb < h.macroblock_count(); ++mb) {
      DecodeIntraBlocksA3(blocks, 6, levels, reader);
      for (const auto& block : blocks) pairs += size_t(std::count_if(block + 1, block + 64, [](int16_t c) { return c != 0; }));
      std::memset(blocks, 0, sizeof blocks);
    }
  }
  return pairs;
}

// Ticks per coded pair of each reader, in alternating passes.
void ReportEntropy(const std::vector<Picture>& intra) {
  const double pairs = double(std::max<size_t>(1, CodedPairs(intra)));
  std::vector<double> fast, lazy, plain;
  for (int i = 0; i < kPasses; ++i) {
    fast.push_back(double(DecodeIntraBitData<FastBitReader>(intra)) / pairs);
    lazy.push_back(double(DecodeIntraBitData<LazyBitReader>(intra)) / pairs);
    plain.push_back(double(DecodeIntraBitData<BitReader>(intra)) / pairs);
  }
  std::printf("%-44s %12.0f\n", "coded pairs per intra picture", pairs / double(intra.size()));
  for (const auto& [name, ticks] : {std::pair{"TSC ticks per coded pair, bounded API's reader", &fast},
                                    std::pair{"TSC ticks per coded pair, legacy reader", &lazy},
                                    std::pair{"TSC ticks per coded pair, plain reader", &plain}}) {
    std::printf("%-44s %12.1f\n", name, Median(*ticks));
  }
}
#else
void ReportEntropy(const std::vector<Picture>&) {}
#endif

// The legacy entry -----------------------------------------------------------

// Decoding `pictures` in order through CZELKDec::ZELKDecDll to bottom-up BGR,
// each picture in a buffer of its bytes and the byte after them, as its
// hosts pass it.
class LegacyDecoder {
 public:
  explicit LegacyDecoder(const std::vector<Picture>& pictures) {
    const PictureHeader h = ReadPictureHeader(pictures.front()).header;
    luma_ = h.luma_size();
    chroma_ = h.chroma_size();
    cur_.resize(luma_ + 2 * chroma_);
    ref_.resize(cur_.size());
    output_ = OutputFor(pictures.front(), OutputFormat::kBgr24);
    for (Picture p : pictures) {
      p.push_back(0);
      padded_.push_back(std::move(p));
    }
  }
  void operator()() {
    uint8_t* c = cur_.data();
    uint8_t* r = ref_.data();
    for (const Picture& p : padded_) {
      entry_.ZELKDecDll(c, c + luma_, c + luma_ + chroma_, r, r + luma_, r + luma_ + chroma_, p.data(),
                        output_.data(), 0, 1, 0);
    }
  }

 private:
  std::vector<Picture> padded_;
  size_t luma_ = 0, chroma_ = 0;
  std::vector<uint8_t> cur_, ref_, output_;
  CZELKDec entry_;
};

// The same pictures through the bounded API, in order, to bottom-up BGR.
class ModernDecoder {
 public:
  explicit ModernDecoder(const std::vector<Picture>& pictures)
      : pictures_(pictures), output_(OutputFor(pictures.front(), OutputFormat::kBgr24)) {}
  void operator()() {
    for (const Picture& p : pictures_) decoder_.Decode(p, {false, false, OutputFormat::kBgr24}, output_);
  }

 private:
  const std::vector<Picture>& pictures_;
  Decoder decoder_;
  std::vector<uint8_t> output_;
};

// Kind A3 at the quantiser that matches JPEG's bytes: its intra pictures,
// and the stream of delta and repeat pictures, through the legacy entry
// against the bounded API in alternating passes, the intra pictures also
// against libjpeg-turbo; then entropy decoding alone.
void ReportLegacy(ClipRun& run, Targets& targets) {
  const KindPictures& a3 = run.Kind(0);
  char title[200];
  std::snprintf(title, sizeof title,
                "%s, legacy entry against the bounded API, to BGR: kind A3, quantiser %d, %.0f bytes per intra "
                "picture (JPEG %.0f)",
                run.name.c_str(), a3.scale, MeanBytes(a3.intra), run.jpeg.mean_bytes);
  PrintHeading(title);
  for (const auto& [what, pictures] :
       {std::pair{"intra pictures", &a3.intra}, std::pair{"delta and repeat stream", &a3.predicted}}) {
    LegacyDecoder legacy(*pictures);
    ModernDecoder modern(*pictures);
    const size_t n = pictures->size();
    PrintTargetRow(targets, run.name, std::string("legacy entry / bounded API, A3 ") + what,
                   std::string("legacy entry, ") + what, Pair(n, legacy, n, modern), "bounded API", 0.9);
  }
  LegacyDecoder legacy(a3.intra);
  JpegDecoder jpeg(run.jpeg, run.clip.format.width, run.clip.format.height);
  PrintRow("legacy entry, intra pictures", Pair(a3.intra.size(), legacy, jpeg.count(), [&] { jpeg.ToBgr(); }),
           "libjpeg-turbo to BGR");
  ReportEntropy(a3.intra);
}

// Encoding against libjpeg-turbo ----------------------------------------------------

// Each kind at the encoder's defaults (scale, intra period, adaptive intra
// pictures, preset), as `zelk encode` runs it, against
// tjCompressFromYUVPlanes at quality 75 on the same planes: planes in,
// bytes out, in alternating passes.
void ReportEncoding(ClipRun& run, Targets& targets) {
  const size_t n = run.clip.frames.size();
  PrintHeading(run.name + ", encoding " + std::to_string(n) +
               " frames at the defaults against tjCompressFromYUVPlanes, quality " + std::to_string(kJpegQuality) +
               " (" + std::to_string(std::lround(run.jpeg.mean_bytes)) + " bytes per picture)");
  for (const KindCase& k : kKinds) {
    const EncoderSettings settings = SettingsFor(run.clip, k.kind, 0, EncoderSettings{}.intra_period);
    const EncodeRace race = RaceJpeg(run.clip, settings, n, kFewPasses);
    char what[100];
    std::snprintf(what, sizeof what, "%s defaults, %.0f bytes per picture", k.name, race.zelk_bytes);
    PrintTargetRow(targets, run.name, std::string("zelk encode defaults, ") + k.name + " / tjCompressFromYUVPlanes",
                   what, {race.zelk_rate, race.ratio}, "tjCompressFromYUVPlanes", 1.0);
  }
}

// Inverse DCT --------------------------------------------------------------------

// Blocks per second of the fastest table's inverse DCT against the plain
// one, on the blocks of a macroblock (six at once, as the decoder calls it)
// with random coefficients in the range levels reach.
void ReportInverseDct() {
  constexpr int kBlocks = 6, kCalls = 2000;
  std::vector<int16_t> source(64 * kBlocks), blocks(source.size());
  uint32_t state = 1;
  for (int16_t& c : source) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<int16_t>(int32_t(state >> 16) % 4096 - 2048);
  }
  auto run = [&](const Dsp& dsp) {
    return [&] {
      for (int i = 0; i < kCalls; ++i) {
        std::memcpy(blocks.data(), source.data(), source.size() * sizeof(int16_t));
        dsp.inverse_dct_blocks(blocks.data(), kBlocks);
      }
    };
  };
  PrintHeading("Inverse DCT, six blocks a call", "blocks/s");
  PrintRow("inverse DCT, fastest table", Pair(kBlocks * kCalls, run(BestDsp()), kBlocks * kCalls, run(PlainDsp())),
           "plain");
}

// Threads ----------------------------------------------------------------------

std::vector<int> ThreadCounts() {
  std::vector<int> counts;
  for (int n = 1; n < Cores(); n *= 2) counts.push_back(n);
  counts.push_back(Cores());
  return counts;
}

// The clip played forwards and backwards by turns, 16 times (480 pictures),
// with an intra picture every 25 pictures, as one stream file. The period is
// fixed: left to itself the encoder starts an intra picture in about every
// fifth picture of this clip (zelk_parallel_benchmark measures that stream).
Picture ThreadStream(const Clip& clip, int scale, size_t& count, size_t& intra) {
  std::vector<size_t> order;
  const size_t n = clip.frames.size();
  for (size_t i = 0; i < 16 * n; ++i) order.push_back((i / n) % 2 == 0 ? i % n : n - 1 - i % n);
  count = order.size();
  Picture stream;
  EncoderSettings settings = SettingsFor(clip, StreamKind::kA3, scale, 25);
  settings.adaptive_intra = false;
  const std::vector<Picture> pictures = EncodeZelk(clip, settings, order);
  intra = Count(pictures, 0);
  for (const Picture& p : pictures) stream.insert(stream.end(), p.begin(), p.end());
  return stream;
}

void PrintThreadRow(const std::string& what, int threads, double rate, double ratio) {
  std::printf("%-44s %12.0f  %5.2fx one thread (%.2f of N)\n", (what + ", " + std::to_string(threads) + (threads == 1 ? " thread" : " threads")).c_str(),
              rate, ratio, ratio / threads);
}

// The load of a shared machine drifts within seconds, so each thread count's
// passes alternate with one-thread passes and the ratio is the median of the
// pairs' ratios; the rate is the thread count's median. A pass on n threads
// decodes `count` pictures, or n times that when `per_thread`.
template <class PassOn>
void ReportThreadRows(const std::string& what, size_t count, PassOn&& pass_on, bool per_thread = false) {
  for (int n : ThreadCounts()) {
    const double scale = per_thread ? n : 1;  // pictures of a pass on n threads, per `count`
    std::vector<double> seconds, ratios;
    for (int i = 0; i < kFewPasses; ++i) {
      seconds.push_back(TimePass([&] { pass_on(n); }));
      ratios.push_back(TimePass([&] { pass_on(1); }) / seconds.back() * scale);
    }
    PrintThreadRow(what, n, double(count) * scale / Median(seconds), Median(ratios));
  }
}

void ReportToolRows(const std::string& what, const Picture& stream, size_t count) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zelk_speed_report_" + std::to_string(getpid()) + ".zelk");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), long(stream.size()));
  std::fflush(stdout);
  if (RunTool(path.string(), 1) != 0) {
    std::printf("%-44s %12s\n", what.c_str(), "not available");
  } else {
    ReportThreadRows(what, count, [&](int n) { RunTool(path.string(), n); });
  }
  std::filesystem::remove(path);
}

void ReportThreads(ClipRun& run, Targets&) {
  size_t count = 0, intra = 0;
  const Picture stream = ThreadStream(run.clip, run.Kind(0).scale, count, intra);
  PrintHeading("Threads: " + run.name + ", kind A3, " + std::to_string(count) + " pictures, " + std::to_string(intra) +
               " of them intra (one every 25), " + std::to_string(Cores()) + " cores");
  for (const OutputFormat format : {OutputFormat::kBgr24, OutputFormat::kNone}) {
    const DecodeOptions options{false, false, format};
    const std::string what = format == OutputFormat::kBgr24 ? "library helper to BGR" : "library helper, planes";
    ReportThreadRows(what, count, [&](int n) {
      DecodeStreamInParallel(stream, options, n, [](const ParallelPicture&) { return true; });
    });
  }
  ReportThreadRows("independent Decoders, planes", count,
                   [&](int n) { DecodeIndependently(stream, {false, false, OutputFormat::kNone}, n); }, true);
  // The tool also on four copies of the stream back to back: each run
  // starts its threads and first touches its frames once, which weighs less
  // on a longer file.
  Picture copies;
  for (int i = 0; i < 4; ++i) copies.insert(copies.end(), stream.begin(), stream.end());
  ReportToolRows("zelk decode --threads N, Y4M", stream, count);
  ReportToolRows("zelk decode, Y4M, 4 copies", copies, 4 * count);
}

// Processes spinning on the cores the report may use, as long as the
// object lives: other work on a shared machine, started and stopped here.
class BackgroundLoad {
 public:
  explicit BackgroundLoad(int processes) {
    for (int i = 0; i < processes; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      if (child > 0) children_.push_back(child);
    }
  }
  ~BackgroundLoad() {
    for (pid_t child : children_) kill(child, SIGKILL);
    for (pid_t child : children_) waitpid(child, nullptr, 0);
  }
  BackgroundLoad(const BackgroundLoad&) = delete;
  BackgroundLoad& operator=(const BackgroundLoad&) = delete;

 private:
  std::vector<pid_t> children_;
};

// The clip played forwards and backwards by turns up to 1,920 pictures,
// kind A1 at the encoder's defaults (an intra picture at least every 60,
// more where they cost less), written where `zelk decode` reads it. Kind A1
// decodes walkway at about 10,000 pictures a second on one thread, so a
// pass on eight threads takes long enough to time on a busy machine.
struct ToolStream {
  Picture bytes;
  size_t count = 0;
  std::filesystem::path path;
  ~ToolStream() { std::filesystem::remove(path); }
};

void WriteToolStream(const Clip& clip, const std::string& name, ToolStream& s) {
  std::vector<size_t> order;
  const size_t n = clip.frames.size();
  for (size_t i = 0; i < 1920; ++i) order.push_back((i / n) % 2 == 0 ? i % n : n - 1 - i % n);
  for (const Picture& p : EncodeZelk(clip, SettingsFor(clip, StreamKind::kA1, 0, 60), order)) {
    s.bytes.insert(s.bytes.end(), p.begin(), p.end());
  }
  s.count = order.size();
  s.path = std::filesystem::temp_directory_path() /
           ("zelk_speed_report_" + name + "_" + std::to_string(getpid()) + ".zelk");
  std::ofstream(s.path, std::ios::binary).write(reinterpret_cast<const char*>(s.bytes.data()), long(s.bytes.size()));
}

// `zelk decode --threads 8` (Y4M to /dev/null) and the library helper on
// eight threads (planes) against eight one-thread Decoders decoding the
// stream at once (planes), in alternating passes.
void ReportCeilingRows(const ToolStream& s, const std::string& clip, const std::string& load, Targets& targets) {
  constexpr int kThreads = 8;
  constexpr double kTarget = 0.85;
  const DecodeOptions planes{false, false, OutputFormat::kNone};
  const auto ceiling = [&] { DecodeIndependently(s.bytes, planes, kThreads); };
  const Paired tool =
      Pair(s.count, [&] { RunTool(s.path.string(), kThreads); }, kThreads * s.count, ceiling, kFewPasses);
  PrintTargetRow(targets, clip, "zelk decode --threads 8 / 8 Decoders at once, " + load, "zelk decode --threads 8",
                 tool, "8 Decoders at once", kTarget);
  const Paired library = Pair(
      s.count, [&] { DecodeStreamInParallel(s.bytes, planes, kThreads, [](const ParallelPicture&) { return true; }); },
      kThreads * s.count, ceiling, kFewPasses);
  PrintRow("library helper, 8 threads, planes", library, "8 Decoders at once");
}

// `zelk decode` with its default thread count against each fixed count, all
// in turn in every pass; the best fixed count is the one of the highest
// median rate.
void ReportDefaultRow(const ToolStream& s, const std::string& clip, const std::string& load, Targets& targets) {
  constexpr double kTarget = 0.9;
  std::vector<int> counts = {0};
  for (int n = 1; n <= Cores(); n = n < 4 ? n + 1 : n + 2) counts.push_back(n);
  std::vector<std::vector<double>> seconds(counts.size());
  for (int pass = 0; pass < kFewPasses; ++pass) {
    for (size_t i = 0; i < counts.size(); ++i) {
      seconds[i].push_back(TimePass([&] { RunTool(s.path.string(), counts[i]); }));
    }
  }
  size_t best = 1;
  for (size_t i = 1; i < counts.size(); ++i) {
    if (Median(seconds[i]) < Median(seconds[best])) best = i;
  }
  const double ratio = Median(seconds[best]) / Median(seconds[0]);
  PrintRow("zelk decode, default (" + std::to_string(FreeCoreThreads(ReadMachineLoad())) + " threads now)",
           double(s.count) / Median(seconds[0]), ratio,
           ("best fixed, " + std::to_string(counts[best]) + " threads").c_str(), kTarget);
  targets.Record("zelk decode default / best fixed count, " + load, clip, ratio, kTarget);
}

// On the machine as it is, then with half the cores the report may use
// kept busy by processes it starts.
void ReportLoadedThreads(ClipRun& run, Targets& targets) {
  ToolStream stream;
  WriteToolStream(run.clip, run.name, stream);
  const int allowed = int(ReadMachineLoad().allowed);
  for (const int busy : {0, allowed / 2}) {
    const BackgroundLoad load(busy);
    // Other work is work that goes on: a minute for the one-minute load
    // average to see most of it (63 %), as the default thread count reads it.
    if (busy > 0) std::this_thread::sleep_for(std::chrono::seconds(60));
    const std::string label = busy > 0 ? "half the cores busy" : "no load added";
    PrintHeading("Threads on a busy machine: " + run.name + ", kind A1, " + std::to_string(stream.count) +
                 " pictures, " + std::to_string(busy) + " of the " + std::to_string(allowed) +
                 " cores allowed kept busy by the report, load average " + LoadAverage());
    ReportCeilingRows(stream, run.name, label, targets);
    ReportDefaultRow(stream, run.name, label, targets);
  }
}

// Row groups ------------------------------------------------------------------

// A group of rows, run on each clip or once on one of them. A new group is
// one function and one line of kGroups; its ratios with targets go to the
// closing table through Targets::Record.
constexpr int kEachClip = -1;

struct Group {
  const char* name;
  int clip;  // index into the clips, or kEachClip
  void (*rows)(ClipRun&, Targets&);
};

constexpr Group kGroups[] = {
    {"decode", kEachClip, ReportDecoding},
    {"legacy", kEachClip, ReportLegacy},
    {"encode", kEachClip, ReportEncoding},
    {"conversion", 0, ReportConversion},
    {"idct", 0, [](ClipRun&, Targets&) { ReportInverseDct(); }},
    {"scaling", 1, ReportThreads},
    {"threads", kEachClip, ReportLoadedThreads},
};

void PrintUsage() {
  std::fprintf(stderr, "usage: zelk_speed_report [GROUP...]\nwithout groups, all of them:");
  for (const Group& g : kGroups) std::fprintf(stderr, " %s", g.name);
  std::fprintf(stderr, "\n");
}

}  // namespace
}  // namespace zelk::bench

// With arguments, only the row groups they name, e.g.
// `zelk_speed_report legacy encode`.
int main(int argc, char** argv) {
  using namespace zelk::bench;
  const Clock::time_point start = Clock::now();
  const std::vector<std::string> chosen(argv + 1, argv + argc);
  for (const std::string& name : chosen) {
    if (std::none_of(std::begin(kGroups), std::end(kGroups), [&](const Group& g) { return name == g.name; })) {
      PrintUsage();
      return 2;
    }
  }
  auto wanted = [&](const Group& g) {
    return chosen.empty() || std::find(chosen.begin(), chosen.end(), g.name) != chosen.end();
  };

  ClipRun runs[] = {{"walkway", LoadClip("walkway-720x480.y4m"), {}, {}},
                    {"megamind", LoadClip("megamind-720x480.y4m"), {}, {}}};
  if (runs[0].clip.frames.empty() || runs[1].clip.frames.empty()) {
    std::fprintf(stderr, "cannot read walkway-720x480.y4m and megamind-720x480.y4m in %s/media\n", ZELK_SHARED_DIR);
    return 1;
  }
  runs[0].clip.frames.resize(std::min(runs[0].clip.frames.size(), kSurveillanceFrames));
  for (ClipRun& run : runs) run.jpeg = EncodeJpeg(run.clip);
  std::printf("zelk speed report: walkway (surveillance, first %zu frames) and megamind (%zu frames), %dx%d, "
              "%d cores\n",
              runs[0].clip.frames.size(), runs[1].clip.frames.size(), runs[0].clip.format.width,
              runs[0].clip.format.height, Cores());
  std::printf("CPU instruction sets: %s; kernel table in use: %s\n", CpuFeatures().c_str(), BestTableName());
  std::printf("load average at start: %s\n", LoadAverage().c_str());
  std::fflush(stdout);

  Targets targets;
  for (ClipRun& run : runs) {
    for (const Group& g : kGroups) {
      if (g.clip == kEachClip && wanted(g)) g.rows(run, targets);
    }
  }
  for (const Group& g : kGroups) {
    if (g.clip != kEachClip && wanted(g)) g.rows(runs[g.clip], targets);
  }
  targets.Print();
  std::printf("\nload average at end: %s; the run took %.0f s\n", LoadAverage().c_str(), Seconds(start));
  return 0;
}
