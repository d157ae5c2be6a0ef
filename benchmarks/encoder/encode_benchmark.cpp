// Encoding the 720x480 clip on one thread, in pictures per second: at the
// default settings of each kind (intra pictures, then predicted ones), and
// with every picture intra.
#include <benchmark/benchmark.h>

#include "benchmarks/encoder/clip.h"

namespace zelk::bench {
namespace {

const Clip& Film() {
  static const Clip clip = LoadClip("megamind-720x480.y4m");
  return clip;
}

void EncodeClip(benchmark::State& state, StreamKind kind, int intra_period) {
  const Clip& clip = Film();
  if (clip.frames.empty()) {
    state.SkipWithError("megamind-720x480.y4m not found");
    return;
  }
  const EncoderSettings s = SettingsFor(clip, kind, 0, intra_period);
  int64_t pictures = 0, bytes = 0;
  for (auto _ : state) {
    Encoder encoder(s);
    for (size_t i = 0; i < clip.frames.size(); ++i) {
      bytes += static_cast<int64_t>(encoder.Encode(clip.Picture(i)).bytes.size());
    }
    pictures += static_cast<int64_t>(clip.frames.size());
  }
  state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
  state.counters["bytes/picture"] = static_cast<double>(bytes) / static_cast<double>(pictures);
}

BENCHMARK_CAPTURE(EncodeClip, A1_default, StreamKind::kA1, 60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeClip, A3_default, StreamKind::kA3, 60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeClip, A0_default, StreamKind::kA0, 60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeClip, A3_all_intra, StreamKind::kA3, 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::bench

BENCHMARK_MAIN();
