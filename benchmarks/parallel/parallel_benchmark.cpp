// Pictures per second of decoding a stream file on 1, 2, 4 ... threads (up
// to the machine's cores, at most 8), and the ratio to one thread.
//
// The clip is megamind-720x480.y4m played forwards and backwards, 16 times
// its 30 pictures, encoded with an intra picture at least every 25 pictures.
// One thread is one Decoder decoding picture after picture; N threads are
// zelk::DecodeStreamInParallel, and `zelk decode --threads N` writing Y4M to
// /dev/null. Each figure is the best of several passes over the whole
// stream, since the machine is shared.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "benchmarks/encoder/clip.h"
#include "benchmarks/parallel/stream_runs.h"
#include "zelk/encoder.h"
#include "zelk/parallel.h"

namespace zelk::bench {
namespace {

constexpr int kPasses = 5;
constexpr int kMostThreads = 8;

struct Setting {
  const char* name;
  StreamKind kind;
  int scale;
  bool fixed_period = false;  // intra pictures only every 25th
};

// Left to itself, the encoder starts an intra picture in about every fifth
// picture of this clip, wherever one costs less than going on.
constexpr Setting kSettings[] = {
    {"A3 quantiser 8", StreamKind::kA3, 8},
    {"A3 quantiser 8, fixed intra period", StreamKind::kA3, 8, true},
    {"A3 quantiser 3", StreamKind::kA3, 3},
    {"A1 quality scale 50", StreamKind::kA1, 50},
    {"A0 quantiser 8", StreamKind::kA0, 8},
};

std::vector<uint8_t> Encode(const Clip& clip, const Setting& setting, size_t& pictures) {
  EncoderSettings s;
  s.kind = setting.kind;
  s.width = clip.format.width;
  s.height = clip.format.height;
  s.scale = setting.scale;
  s.intra_period = 25;
  s.adaptive_intra = !setting.fixed_period;
  Encoder encoder(s);
  std::vector<uint8_t> stream;
  const size_t n = clip.frames.size();
  pictures = 16 * n;
  for (size_t i = 0; i < pictures; ++i) {
    const size_t k = (i / n) % 2 == 0 ? i % n : n - 1 - i % n;
    const EncodedPicture p = encoder.Encode(clip.Picture(k));
    stream.insert(stream.end(), p.bytes.begin(), p.bytes.end());
  }
  return stream;
}

template <class F>
double BestSeconds(F&& pass) {
  double best = 1e30;
  for (int i = 0; i < kPasses; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    pass();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void DecodeOnThreads(std::span<const uint8_t> stream, const DecodeOptions& options, int threads) {
  DecodeStreamInParallel(stream, options, threads, [](const ParallelPicture&) { return true; });
}

std::vector<int> ThreadCounts() {
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (int n = 1; n < std::min(cores, kMostThreads); n *= 2) counts.push_back(n);
  counts.push_back(std::min(cores, kMostThreads));
  return counts;
}

// `one`: pictures per second on one thread.
void PrintRow(const char* what, int threads, size_t pictures, double seconds, double one) {
  const double rate = double(pictures) / seconds;
  std::printf("  %-26s %2d threads %8.0f pictures/s  %5.2fx one thread  (%.2f of N)\n", what, threads,
              rate, rate / one, rate / one / threads);
}

// The library on the stream, and zelk decode writing Y4M.
void BenchStream(const Clip& clip, std::span<const uint8_t> stream, size_t pictures) {
  std::printf(" %zu pictures, %.2f bits per pixel\n", pictures,
              8.0 * double(stream.size()) / double(pictures * clip.luma_size()));
  for (const OutputFormat format : {OutputFormat::kBgr24, OutputFormat::kNone}) {
    DecodeOptions options;
    options.output = format;
    const char* what = format == OutputFormat::kBgr24 ? "library, to BGR" : "library, planes only";
    const double one = double(pictures) / BestSeconds([&] { DecodeInOrder(stream, options); });
    PrintRow("  (one Decoder)", 1, pictures, double(pictures) / one, one);
    for (int n : ThreadCounts()) {
      PrintRow(what, n, pictures, BestSeconds([&] { DecodeOnThreads(stream, options, n); }), one);
      PrintRow("  (independent decoders)", n, n * pictures,
               BestSeconds([&] { DecodeIndependently(stream, options, n); }), one);
    }
  }
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zelk_parallel_bench_" + std::to_string(getpid()) + ".zelk");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), long(stream.size()));
  const double one = double(pictures) / BestSeconds([&] { RunTool(path.string(), 1); });
  for (int n : ThreadCounts()) {
    PrintRow("zelk decode, Y4M", n, pictures, BestSeconds([&] { RunTool(path.string(), n); }), one);
  }
  std::filesystem::remove(path);
}

// The stream as encoded, and four copies of it back to back: the decoder
// keeps its frames for reuse, and on a short stream their first touch
// weighs as much as the decoding.
void BenchSetting(const Clip& clip, const Setting& setting) {
  size_t pictures = 0;
  const std::vector<uint8_t> stream = Encode(clip, setting, pictures);
  std::printf("%s:", setting.name);
  BenchStream(clip, stream, pictures);
  std::vector<uint8_t> copies;
  for (int i = 0; i < 4; ++i) copies.insert(copies.end(), stream.begin(), stream.end());
  std::printf("%s, four copies:", setting.name);
  BenchStream(clip, copies, 4 * pictures);
}

}  // namespace
}  // namespace zelk::bench

int main() {
  const zelk::bench::Clip clip = zelk::bench::LoadClip("megamind-720x480.y4m");
  if (clip.frames.empty()) {
    std::fprintf(stderr, "cannot read megamind-720x480.y4m\n");
    return 1;
  }
  std::printf("%u cores; load average at start: ", std::thread::hardware_concurrency());
  std::ifstream load("/proc/loadavg");
  std::string line;
  std::getline(load, line);
  std::printf("%s\n", line.c_str());
  for (const zelk::bench::Setting& s : zelk::bench::kSettings) zelk::bench::BenchSetting(clip, s);
  return 0;
}
