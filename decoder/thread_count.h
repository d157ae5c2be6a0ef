// How many threads decoding a stream is worth: what its pictures' size pays
// for, and what the machine has free.
#ifndef ZELK_DECODER_THREAD_COUNT_H_
#define ZELK_DECODER_THREAD_COUNT_H_

#include <cstddef>
#include <cstdint>

#include "zelk/decoder.h"

namespace zelk {

inline int64_t PictureSamples(const PictureHeader& h) { return int64_t{h.width} * h.height; }

// Worker threads that pictures of this size keep busy: one per 32 x 32
// samples. The caller takes every picture from a worker and reads it once
// more, which for small pictures costs about as much as decoding it, so
// more workers only move the pictures between cores; and one worker alone
// is never faster than the caller decoding by itself.
size_t WorkersWorthIt(const PictureHeader& geometry);

// What the machine looks like to a decoder choosing its thread count.
struct MachineLoad {
  size_t allowed = 1;        // cores this process may run on
  size_t online = 1;         // cores of the machine
  double load_average = 0;   // over the last minute
  size_t running = 0;        // tasks running or ready to run now, this thread among them
  // Where this process may run on only some of the cores: other processes
  // running or ready to run now that last ran on one of those cores (none
  // where the machine has no other work). Unknown (false) where the process
  // may run anywhere, or where /proc cannot be read.
  bool running_here_known = false;
  size_t running_here = 0;
};

// This process's affinity mask, the online cores and /proc/loadavg (or
// getloadavg() where that cannot be read); where the mask leaves out some
// cores and other work runs, the state and last core of every other
// process in /proc (a few milliseconds).
MachineLoad ReadMachineLoad();

// The worker threads "one per free core" means: the cores this process may
// run on that the machine's other work leaves free, at least one and at
// most twelve. Where the process may run on every core, other work is the
// larger of the one-minute load average and the tasks running now besides
// the caller, and each of its tasks counts for half a core: the scheduler
// shares a core between its task and a worker, but a preempted worker
// holds up the pictures behind its own, so taking every core measured
// slower, and taking none of the busy ones slower too. Where it may run on
// only some of them, the machine's load says little of those (other work
// may be kept to other cores), so other work is the processes running on
// them now, each a core; one of the cores left free is left to the caller,
// which hands every picture out, where more than two are free and none is
// busy, or more than four. On eight idle cores of fifteen seven workers
// measured fastest, with four of them kept busy four, and on thirteen with
// six kept busy six, 10-20 % faster than seven.
size_t FreeCoreThreads(const MachineLoad& load);

}  // namespace zelk

#endif  // ZELK_DECODER_THREAD_COUNT_H_
