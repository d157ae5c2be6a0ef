// Encoding the 720x480 clips on one thread, in pictures per second: the
// surveillance clip (walkway) and the film clip (megamind), at the default
// settings of each kind (intra pictures, then predicted ones), and with
// every picture intra.
#include <benchmark/benchmark.h>

#include <string>

#include "benchmarks/encoder/clip.h"

namespace zelk::bench {
namespace {

// Both clips load on the first call, whichever name is asked for, and stay in memory for later
// benchmarks. Any name other than "walkway" gives megamind.
const Clip& ClipNamed(const std::string& name) {
  static const Clip walkway = LoadClip("walkway-720x480.y4m");
  static const Clip megamind = LoadClip("megamind-720x480.y4m");
  return name == "walkway" ? walkway : megamind;
}

void EncodeClip(benchmark::State& state, const char* name, StreamKind kind, int intra_period) {
  const Clip& clip = ClipNamed(name);
  if (clip.frames.empty()) {
    state.SkipWithError((std::string(name) + "-720x480.y4m not found").c_str());
    return;
  }
  // Settings are built before the timed loop; the 0 asks for the kind's default scale.
  const EncoderSettings s = SettingsFor(clip, kind, 0, intra_period);
  int64_t pictures = 0, bytes = 0;
  for (auto _ : state) {
    // A new encoder for each iteration makes every pass start from the same state and produce the
    // same work. Its construction is part of the measured time.
    Encoder encoder(s);
    for (size_t i = 0; i < clip.frames.size(); ++i) {
      bytes += static_cast<int64_t>(encoder.Encode(clip.Picture(i)).bytes.size());
    }
    pictures += static_cast<int64_t>(clip.frames.size());
  }
  // kIsRate divides the total by the elapsed time. The byte counter below is a plain mean, which
  // does not depend on how many iterations ran.
  state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
  state.counters["bytes/picture"] = static_cast<double>(bytes) / static_cast<double>(pictures);
}

// The last argument is the intra period: 60 leaves predicted pictures between the intra ones, 1
// makes every picture intra.
BENCHMARK_CAPTURE(EncodeClip, walkway_A1_default, "walkway", StreamKind::kA1, 60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeClip, walkway_A3_default, "walkway", StreamKind::kA3, 60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeClip, walkway_A0_default, "walkway", StreamKind::kA0, 60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeClip, walkway_A3_all_intra, "walkway", StreamKind::kA3, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeClip, megamind_A1_default, "megamind", StreamKind::kA1, 60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeClip, megamind_A3_default, "megamind", StreamKind::kA3, 60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeClip, megamind_A0_default, "megamind", StreamKind::kA0, 60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeClip, megamind_A3_all_intra, "megamind", StreamKind::kA3, 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::bench

BENCHMARK_MAIN();
