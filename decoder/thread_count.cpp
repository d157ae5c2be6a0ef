#include "decoder/thread_count.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zelk {
namespace {

constexpr int64_t kSamplesPerWorker = 32 * 32;
// More default workers than this measured no faster on any stream here,
// and slower on a busy machine.
constexpr size_t kMostDefaultThreads = 8;

}  // namespace

size_t WorkersWorthIt(const PictureHeader& geometry) {
  return size_t(std::max<int64_t>(1, PictureSamples(geometry) / kSamplesPerWorker));
}

MachineLoad ReadMachineLoad() {
  MachineLoad load;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  load.online = online > 0 ? size_t(online) : 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  load.allowed = sched_getaffinity(0, sizeof set, &set) == 0 ? size_t(std::max(1, CPU_COUNT(&set))) : load.online;
  // "0.50 1.63 4.61 3/612 12345": the averages, then running / all tasks.
  if (FILE* f = std::fopen("/proc/loadavg", "re")) {
    double one = 0, five = 0, fifteen = 0;
    unsigned long running = 0;
    if (std::fscanf(f, "%lf %lf %lf %lu", &one, &five, &fifteen, &running) == 4) {
      load.load_average = one;
      load.running = running;
    }
    std::fclose(f);
  } else {
    double one = 0;
    if (getloadavg(&one, 1) == 1) load.load_average = one;
  }
  return load;
}

size_t FreeCoreThreads(const MachineLoad& load) {
  const double others_running = load.running > 0 ? double(load.running - 1) : 0;
  const double busy = std::max(load.load_average, others_running) / 2;
  const double free = std::min(double(load.allowed), double(load.online) - std::round(busy));
  return std::clamp<size_t>(free >= 1 ? size_t(free) : 1, 1, kMostDefaultThreads);
}

}  // namespace zelk
