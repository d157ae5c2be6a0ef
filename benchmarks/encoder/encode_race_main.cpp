// Prints the encoder's speed against tjCompressFromYUVPlanes at quality 75,
// each kind at its defaults, on the first 60 frames of the surveillance and
// the film clip.
#include <cstdio>
#include <fstream>
#include <string>

#include "benchmarks/encoder/encode_race.h"

namespace {

// An upper limit: RaceJpeg lowers it to the clip's length when the clip is shorter.
constexpr size_t kFrames = 60;
// An odd number of passes has a single middle one for the median.
constexpr int kPasses = 11;

// Printed to show how busy the machine was. Where /proc/loadavg cannot be opened, the line stays
// empty and the report goes on.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

int main() {
  using namespace zelk;
  using namespace zelk::bench;
  std::printf("load average %s\n", LoadAverage().c_str());
  std::printf("%-34s %10s %10s %8s %12s %12s\n", "clip, kind (defaults)", "zelk pic/s", "JPEG pic/s", "ratio",
              "zelk B/pic", "JPEG B/pic");
  int status = 0;
  for (const char* name : {"walkway-720x480.y4m", "megamind-720x480.y4m"}) {
    const Clip clip = LoadClip(name);
    if (clip.frames.empty()) {
      std::fprintf(stderr, "%s not found under ZELK_SHARED_DIR/media\n", name);
      // The exit status records the missing clip, but the remaining clip still runs.
      status = 1;
      continue;
    }
    for (const auto& [kind_name, kind] :
         {std::pair{"A3", StreamKind::kA3}, std::pair{"A1", StreamKind::kA1}, std::pair{"A0", StreamKind::kA0}}) {
      // Scale 0 and the intra period of a default EncoderSettings keep each kind at its defaults.
      const EncodeRace r = RaceJpeg(clip, SettingsFor(clip, kind, 0, EncoderSettings{}.intra_period), kFrames, kPasses);
      std::printf("%-34s %10.1f %10.1f %7.2fx %12.0f %12.0f\n", (std::string(name) + ", " + kind_name).c_str(),
                  r.zelk_rate, r.jpeg_rate, r.ratio, r.zelk_bytes, r.jpeg_bytes);
    }
  }
  return status;
}
