// One table of the decoder's speed, measured in one run on the frames of
// megamind-720x480.y4m:
//
// - libjpeg-turbo's decoding of the frames (quality 75, 4:2:0) to bottom-up
//   BGR and to planar YUV, the anchor;
// - kinds A3, A1 and A0 at the scale whose intra pictures come closest to
//   JPEG's bytes per picture: intra, delta and repeat pictures separately,
//   to BGR and to planes only, on the fast and the plain path;
// - the BGR converter against a memcpy of the same output bytes;
// - the inverse DCT of the fastest kernel table against the plain one;
// - decoding a stream on 1, 2, 4 ... all threads, with the library helper
//   and with `zelk decode --threads N` (also on four copies of the stream),
//   beside as many Decoders each decoding the whole stream on its own, the
//   most the machine gives.
//
// Every figure is the median of several passes over the same pictures; the
// machine is shared, so the load average is printed beside them and only
// the ratios between rows mean anything.
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "benchmarks/encoder/clip.h"
#include "benchmarks/parallel/stream_runs.h"
#include "bitstream/bit_reader.h"
#include "bitstream/fast_bit_reader.h"
#include "bitstream/lazy_bit_reader.h"
#include "coefficients/block_syntax_a3a0.h"
#include "dsp/dsp.h"
#include "zelk/decoder.h"
#include "zelk/encoder.h"
#include "zelk/parallel.h"
#include "zelkdec.h"

namespace zelk::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Picture = std::vector<uint8_t>;

constexpr int kPasses = 15;
constexpr int kThreadPasses = 7;
constexpr int kJpegQuality = 75;
// Frames of the surveillance clip, walkway-720x480.y4m, that the legacy
// rows use.
constexpr size_t kSurveillanceFrames = 40;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class Pass>
double TimePass(Pass&& pass) {
  const Clock::time_point t0 = Clock::now();
  pass();
  return Seconds(t0);
}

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
Paired Pair(size_t count, Pass&& pass, size_t anchor_count, AnchorPass&& anchor_pass) {
  std::vector<double> seconds, ratios;
  for (int i = 0; i < kPasses; ++i) {
    seconds.push_back(TimePass(pass));
    const double anchor_seconds = TimePass(anchor_pass);
    ratios.push_back(double(count) / seconds.back() / (double(anchor_count) / anchor_seconds));
  }
  return {double(count) / Median(seconds), Median(ratios)};
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

int Cores() { return int(std::max(1u, std::thread::hardware_concurrency())); }

void PrintHeading(const char* title) {
  std::printf("\n%s\n%-44s %12s  %s\n", title, "", "pictures/s", "ratio");
}

void PrintRow(const std::string& what, double rate, double ratio, const char* anchor_name) {
  std::printf("%-44s %12.0f  %5.2fx %s\n", what.c_str(), rate, ratio, anchor_name);
}

void PrintRow(const std::string& what, const Paired& p, const char* anchor_name) {
  PrintRow(what, p.rate, p.ratio, anchor_name);
}

// libjpeg-turbo ---------------------------------------------------------------

struct JpegSet {
  std::vector<Picture> pictures;
  double mean_bytes = 0;
};

JpegSet EncodeJpeg(const Clip& clip) {
  JpegSet set;
  tjhandle compressor = tjInitCompress();
  const int w = clip.format.width, h = clip.format.height, cw = clip.format.chroma_width();
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    const unsigned char* planes[3] = {clip.Y(i), clip.U(i), clip.V(i)};
    const int strides[3] = {w, cw, cw};
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompressFromYUVPlanes(compressor, planes, w, strides, h, TJSAMP_420, &jpeg, &size, kJpegQuality, 0) !=
        0) {
      std::fprintf(stderr, "libjpeg-turbo: %s\n", tjGetErrorStr2(compressor));
      tjFree(jpeg);
      break;
    }
    set.pictures.emplace_back(jpeg, jpeg + size);
    set.mean_bytes += double(size);
    tjFree(jpeg);
  }
  tjDestroy(compressor);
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

struct JpegRates {
  double bgr = 0, yuv = 0;
};

JpegRates TimeJpeg(const JpegSet& set, int w, int h) {
  JpegDecoder d(set, w, h);
  return {Rate(d.count(), [&] { d.ToBgr(); }), Rate(d.count(), [&] { d.ToYuv(); })};
}

// zelk pictures --------------------------------------------------------------

struct KindCase {
  const char* name;
  StreamKind kind;
  int low, high;  // the scale range the match searches
};

constexpr KindCase kKinds[] = {
    {"A3", StreamKind::kA3, 2, 20},
    {"A1", StreamKind::kA1, 20, 120},
    {"A0", StreamKind::kA0, 2, 20},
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

std::vector<size_t> EveryFrame(const Clip& clip, size_t step = 1) {
  std::vector<size_t> order;
  for (size_t i = 0; i < clip.frames.size(); i += step) order.push_back(i);
  return order;
}

// The scale whose intra pictures' mean size is closest to `bytes`, judged on
// every fourth frame.
int MatchScale(const Clip& clip, const KindCase& k, double bytes) {
  const std::vector<size_t> sample = EveryFrame(clip, 4);
  int best = k.low;
  double best_gap = INFINITY;
  for (int scale = k.low; scale <= k.high; ++scale) {
    const double gap = std::fabs(MeanBytes(EncodeZelk(clip, SettingsFor(clip, k.kind, scale, 1), sample)) - bytes);
    if (gap < best_gap) best_gap = gap, best = scale;
  }
  return best;
}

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
  for (int pass = 0; pass < kPasses; ++pass) {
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

// Frames played twice each, so that the encoder sends every second one as a
// repeat picture and the others mostly as delta pictures.
std::vector<size_t> EachFrameTwice(const Clip& clip) {
  std::vector<size_t> order;
  for (size_t i = 0; i < clip.frames.size(); ++i) order.insert(order.end(), {i, i});
  return order;
}

void ReportKind(const Clip& clip, const KindCase& k, int scale, const JpegSet& jpeg) {
  JpegDecoder jpeg_decoder(jpeg, clip.format.width, clip.format.height);
  const std::vector<Picture> intra = EncodeZelk(clip, SettingsFor(clip, k.kind, scale, 1), EveryFrame(clip));
  const std::vector<Picture> predicted = EncodeZelk(clip, SettingsFor(clip, k.kind, scale, 1000), EachFrameTwice(clip));
  char title[200];
  std::snprintf(title, sizeof title,
                "Kind %s, %s %d: %.0f bytes per intra picture (JPEG %.0f); stream of %zu intra, %zu delta, %zu "
                "repeat pictures",
                k.name, k.kind == StreamKind::kA1 ? "quality scale" : "quantiser", scale, MeanBytes(intra),
                jpeg.mean_bytes, Count(predicted, 0), Count(predicted, 1), Count(predicted, 2));
  PrintHeading(title);
  for (const OutputFormat format : {OutputFormat::kBgr24, OutputFormat::kNone}) {
    const bool bgr = format == OutputFormat::kBgr24;
    const std::string to = bgr ? " to BGR" : " to planes";
    const char* anchor_name = bgr ? "libjpeg-turbo to BGR" : "libjpeg-turbo to YUV";
    IntraDecoder fast(intra, format, false), plain(intra, format, true);
    auto jpeg_pass = [&] { bgr ? jpeg_decoder.ToBgr() : jpeg_decoder.ToYuv(); };
    const size_t n = intra.size(), jn = jpeg_decoder.count();
    PrintRow(std::string("intra") + to + ", fast", Pair(n, fast, jn, jpeg_pass), anchor_name);
    PrintRow(std::string("intra") + to + ", plain", Pair(n, plain, jn, jpeg_pass), anchor_name);
    PrintRow(std::string("intra") + to + ", fast", Pair(n, fast, n, plain), "plain");
    const std::array<TypeRow, 3> rows = TimeByType(predicted, format, jn, jpeg_pass);
    for (const auto& [name, row] : {std::pair{"delta", rows[1]}, std::pair{"repeat", rows[2]}}) {
      if (row.rate == 0) {
        std::printf("%-44s %12s\n", (std::string(name) + to).c_str(), "none");
        continue;
      }
      // A repeat picture to planes only names the planes already shown:
      // there is nothing to compare with JPEG.
      if (bgr || std::string(name) != "repeat") {
        PrintRow(std::string(name) + to + ", fast", row.rate, row.to_anchor, anchor_name);
      }
      PrintRow(std::string(name) + to + ", fast", row.rate, row.to_plain, "plain");
    }
  }
}

// Output conversion ------------------------------------------------------------

void ReportConversion(const Clip& clip, int a3_scale) {
  const std::vector<Picture> pictures =
      EncodeZelk(clip, SettingsFor(clip, StreamKind::kA3, a3_scale, 1000), EachFrameTwice(clip));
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
  std::printf("\n%s\n%-44s %12s  %s\n", "Output conversion, 720x480 to BGR (1036800 bytes)", "", "pictures/s", "ratio");
  PrintRow("memcpy of the BGR bytes", Rate(kCopies, copy), 1, "memcpy");
  const std::pair<const char*, const Dsp*> tables[] = {
      {"plain", &PlainDsp()}, {"sse2", Sse2Dsp()}, {"avx2", Avx2Dsp()}, {"best (the decoder's)", &BestDsp()}};
  for (const auto& [name, dsp] : tables) {
    if (!dsp) continue;
    // A structured binding is captured through a copy: C++20 compilers
    // before clang 16 cannot capture one by reference.
    auto convert = [&, dsp = dsp] {
      for (int i = 0; i < kCopies; ++i) dsp->convert_rgb24(planes, v.height, v.width, output.data());
    };
    PrintRow(std::string("BGR converter, ") + name, Pair(kCopies, convert, kCopies, copy), "memcpy");
  }
  if (repeat) {
    auto decode = [&] {
      for (int i = 0; i < kCopies; ++i) decoder.Decode(*repeat, {false, false, OutputFormat::kBgr24}, output);
    };
    PrintRow("repeat picture to BGR, fast", Pair(kCopies, decode, kCopies, copy), "memcpy");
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

// Kind A3 at the quantiser that matches JPEG's bytes on `clip`: its intra
// pictures, and a stream of delta and repeat pictures, through the legacy
// entry against the bounded API in alternating passes.
void ReportLegacy(const std::string& name, const Clip& clip) {
  const JpegSet jpeg = EncodeJpeg(clip);
  const int scale = MatchScale(clip, kKinds[0], jpeg.mean_bytes);
  const std::vector<Picture> intra = EncodeZelk(clip, SettingsFor(clip, StreamKind::kA3, scale, 1), EveryFrame(clip));
  const std::vector<Picture> predicted =
      EncodeZelk(clip, SettingsFor(clip, StreamKind::kA3, scale, 1000), EachFrameTwice(clip));
  char title[200];
  std::snprintf(title, sizeof title,
                "Legacy entry against the bounded API, to BGR: %s, %zu frames, kind A3, quantiser %d, %.0f bytes "
                "per intra picture (JPEG %.0f)",
                name.c_str(), clip.frames.size(), scale, MeanBytes(intra), jpeg.mean_bytes);
  PrintHeading(title);
  for (const auto& [what, pictures] : {std::pair{"intra pictures", &intra}, std::pair{"delta and repeat stream", &predicted}}) {
    LegacyDecoder legacy(*pictures);
    ModernDecoder modern(*pictures);
    const size_t n = pictures->size();
    PrintRow(std::string("legacy entry, ") + what, Pair(n, legacy, n, modern), "bounded API");
  }
  ReportEntropy(intra);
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
  std::printf("\nInverse DCT, six blocks a call\n%-44s %12s  %s\n", "", "blocks/s", "ratio");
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
    for (int i = 0; i < kThreadPasses; ++i) {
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

void ReportThreads(const Clip& clip, int a3_scale) {
  size_t count = 0, intra = 0;
  const Picture stream = ThreadStream(clip, a3_scale, count, intra);
  std::printf("\nThreads: kind A3, %zu pictures, %zu of them intra (one every 25), %d cores\n%-44s %12s  %s\n",
              count, intra, Cores(), "", "pictures/s", "ratio");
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

}  // namespace
}  // namespace zelk::bench

// With the argument "legacy", only the legacy entry's rows.
int main(int argc, char** argv) {
  using namespace zelk::bench;
  const bool legacy_only = argc > 1 && std::string(argv[1]) == "legacy";
  const Clip clip = LoadClip("megamind-720x480.y4m");
  Clip walkway = LoadClip("walkway-720x480.y4m");
  if (clip.frames.empty() || walkway.frames.empty()) {
    std::fprintf(stderr, "cannot read megamind-720x480.y4m and walkway-720x480.y4m\n");
    return 1;
  }
  walkway.frames.resize(std::min<size_t>(walkway.frames.size(), kSurveillanceFrames));
  std::printf("zelk speed report: %zu frames of %dx%d, %d cores, load average at start %s\n", clip.frames.size(),
              clip.format.width, clip.format.height, Cores(), LoadAverage().c_str());
  if (legacy_only) {
    ReportLegacy("walkway (surveillance)", walkway);
    ReportLegacy("megamind", clip);
    std::printf("\nload average at end %s\n", LoadAverage().c_str());
    return 0;
  }
  const JpegSet jpeg = EncodeJpeg(clip);
  const JpegRates anchor = TimeJpeg(jpeg, clip.format.width, clip.format.height);
  std::printf("\nlibjpeg-turbo, quality %d, 4:2:0: %.0f bytes per picture\n", kJpegQuality, jpeg.mean_bytes);
  std::printf("%-44s %12.0f\n%-44s %12.0f\n", "tjDecompress2 to bottom-up BGR", anchor.bgr, "tjDecompressToYUV2",
              anchor.yuv);
  const int a3_scale = MatchScale(clip, kKinds[0], jpeg.mean_bytes);
  for (const KindCase& k : kKinds) {
    ReportKind(clip, k, &k == &kKinds[0] ? a3_scale : MatchScale(clip, k, jpeg.mean_bytes), jpeg);
  }
  ReportConversion(clip, a3_scale);
  ReportInverseDct();
  ReportThreads(clip, a3_scale);
  ReportLegacy("walkway (surveillance)", walkway);
  ReportLegacy("megamind", clip);
  std::printf("\nload average at end %s\n", LoadAverage().c_str());
  return 0;
}
