// The stream reader on a 480-picture stream (megamind-720x480.y4m played
// forwards and backwards, kind A3, an intra picture every 25 pictures), to
// planes only on one thread: reading it whole (also with BGR output), the
// framing pass, a seek to the last picture (framing pass included) against
// reading up to it, and feeding it in pieces against reading it whole.
// Then 100,000 repeat pictures of 16 x 16 samples on 1, 2, 8 and one thread
// per core (0), which all decode them on the caller's thread: each costs
// less than handing it to a worker; and the same pictures on the parallel
// decoder itself, which hands them to a worker a thousand at a time.
#include <benchmark/benchmark.h>

#include <iterator>
#include <vector>

#include "benchmarks/encoder/clip.h"
#include "zelk/encoder.h"
#include "zelk/parallel.h"
#include "zelk/stream.h"

namespace zelk::bench {
namespace {

struct Stream {
  std::vector<uint8_t> bytes;
  size_t pictures = 0;
};

const Stream& TheStream() {
  static const Stream stream = [] {
    Stream s;
    const Clip clip = LoadClip("megamind-720x480.y4m");
    if (clip.frames.empty()) return s;
    EncoderSettings settings = SettingsFor(clip, StreamKind::kA3, 8, 25);
    settings.adaptive_intra = false;
    Encoder encoder(settings);
    const size_t n = clip.frames.size();
    s.pictures = 16 * n;
    for (size_t i = 0; i < s.pictures; ++i) {
      const size_t k = (i / n) % 2 == 0 ? i % n : n - 1 - i % n;
      const EncodedPicture p = encoder.Encode(clip.Picture(k));
      s.bytes.insert(s.bytes.end(), p.bytes.begin(), p.bytes.end());
    }
    return s;
  }();
  return stream;
}

StreamOptions PlanesOnly(OutputFormat output = OutputFormat::kNone) {
  StreamOptions options;
  options.decode.output = output;
  return options;
}

bool HaveStream(benchmark::State& state) {
  if (!TheStream().bytes.empty()) return true;
  state.SkipWithError("needs ZELK_SHARED_DIR/media/megamind-720x480.y4m");
  return false;
}

void PerPicture(benchmark::State& state, size_t pictures) {
  state.counters["pictures/s"] =
      benchmark::Counter(double(pictures), benchmark::Counter::kIsIterationInvariantRate);
}

// Argument 1: BGR output too, as zelk decode writes PNG or .bgr.
void BM_ReadWhole(benchmark::State& state) {
  if (!HaveStream(state)) return;
  const StreamOptions options = PlanesOnly(state.range(0) ? OutputFormat::kBgr24 : OutputFormat::kNone);
  for (auto _ : state) {
    StreamReader reader(TheStream().bytes, options);
    for (StreamPicture p; reader.Next(p) == ReadStatus::kPicture;) benchmark::DoNotOptimize(p.bytes);
  }
  PerPicture(state, TheStream().pictures);
}

// Argument 1: the plain bit reader instead of the cached one.
void BM_IndexStream(benchmark::State& state) {
  if (!HaveStream(state)) return;
  Settings settings;
  settings.plain_kernels = state.range(0);
  for (auto _ : state) benchmark::DoNotOptimize(IndexStream(TheStream().bytes, settings).size());
  PerPicture(state, TheStream().pictures);
}

void BM_SeekToLast(benchmark::State& state) {
  if (!HaveStream(state)) return;
  for (auto _ : state) {
    StreamReader reader(TheStream().bytes, PlanesOnly());
    reader.SeekTo(TheStream().pictures - 1);
    StreamPicture p;
    benchmark::DoNotOptimize(reader.Next(p));
  }
}

void BM_Fed(benchmark::State& state) {
  if (!HaveStream(state)) return;
  const std::span<const uint8_t> bytes = TheStream().bytes;
  const size_t piece = size_t(state.range(0));
  for (auto _ : state) {
    StreamReader reader(PlanesOnly());
    StreamPicture p;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      reader.Feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
      while (reader.Next(p) == ReadStatus::kPicture) benchmark::DoNotOptimize(p.bytes);
    }
    reader.Finish();
    while (reader.Next(p) == ReadStatus::kPicture) benchmark::DoNotOptimize(p.bytes);
  }
  PerPicture(state, TheStream().pictures);
}

const std::vector<uint8_t>& TinyPictures() {
  static const std::vector<uint8_t> stream = [] {
    const uint8_t header[] = {0xA1, 0xA1, 0xA1, 0xA2, 0, 16, 0, 16, 50, 0};
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 100000; ++i) bytes.insert(bytes.end(), std::begin(header), std::end(header));
    return bytes;
  }();
  return stream;
}

// Argument: StreamOptions::threads.
void BM_TinyPictures(benchmark::State& state) {
  StreamOptions options = PlanesOnly(OutputFormat::kBgr24);
  options.threads = int(state.range(0));
  for (auto _ : state) {
    StreamReader reader(TinyPictures(), options);
    for (StreamPicture p; reader.Next(p) == ReadStatus::kPicture;) benchmark::DoNotOptimize(p.bytes);
  }
  PerPicture(state, 100000);
}

// Argument: threads.
void BM_TinyPicturesInParallel(benchmark::State& state) {
  DecodeOptions options;
  options.output = OutputFormat::kBgr24;
  for (auto _ : state) {
    DecodeStreamInParallel(TinyPictures(), options, int(state.range(0)), [](const ParallelPicture& p) {
      benchmark::DoNotOptimize(p.output.data());
      return true;
    });
  }
  PerPicture(state, 100000);
}

BENCHMARK(BM_ReadWhole)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekToLast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fed)->Arg(512)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyPictures)->Arg(1)->Arg(2)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TinyPicturesInParallel)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zelk::bench

BENCHMARK_MAIN();
