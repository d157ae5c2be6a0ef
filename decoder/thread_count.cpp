#include "decoder/thread_count.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelk {
namespace {

constexpr int64_t kSamplesPerWorker = 32 * 32;
// Twelve workers measured fastest on this machine's fifteen idle cores.
constexpr size_t kMostDefaultThreads = 12;

// Other processes that are running or ready to run and last ran on one of
// `cores`, from the state and processor fields of /proc/PID/stat; false
// where /proc cannot be read.
bool CountRunningOn(const cpu_set_t& cores, size_t& count) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  const pid_t self = getpid();
  count = 0;
  char path[sizeof "/proc//stat" + sizeof dirent::d_name], line[1024];
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || std::atol(entry->d_name) == self) continue;
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // ended since
    const ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    if (n <= 0) continue;
    line[n] = 0;
    // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses;
    // the processor is the 39th field, the 36th after the state.
    const char* p = std::strrchr(line, ')');
    if (!p || p[1] != ' ' || p[2] != 'R') continue;
    p += 2;
    for (int field = 0; field < 36 && p; ++field) p = std::strchr(p + 1, ' ');
    if (!p) continue;
    const long cpu = std::atol(p + 1);
    if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &cores)) ++count;
  }
  closedir(proc);
  return true;
}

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
  const bool masked = sched_getaffinity(0, sizeof set, &set) == 0;
  load.allowed = masked ? size_t(std::max(1, CPU_COUNT(&set))) : load.online;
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
  if (masked && load.allowed < load.online) {
    // The scan finds only processes running now, which the running count
    // already shows none of when it is this thread alone; it costs about
    // 15 us a process, milliseconds on a quiet machine too.
    const bool others = load.running > 1 || (load.running == 0 && load.load_average >= 0.5);
    load.running_here_known = !others || CountRunningOn(set, load.running_here);
  }
  return load;
}

size_t FreeCoreThreads(const MachineLoad& load) {
  if (load.running_here_known) {
    const size_t free = load.allowed - std::min(load.allowed, load.running_here);
    const bool keep_for_caller = free > 2 && (load.running_here == 0 || free > 4);
    return std::clamp<size_t>(keep_for_caller ? free - 1 : free, 1, kMostDefaultThreads);
  }
  const double others_running = load.running > 0 ? double(load.running - 1) : 0;
  const double busy = std::max(load.load_average, others_running) / 2;
  const double free = std::min(double(load.allowed), double(load.online) - std::round(busy));
  return std::clamp<size_t>(free >= 1 ? size_t(free) : 1, 1, kMostDefaultThreads);
}

}  // namespace zelk
