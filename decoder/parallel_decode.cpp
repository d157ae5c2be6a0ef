#include "zelk/parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "decoder/frame_memory.h"
#include "decoder/parallel_choice.h"
#include "decoder/parallel_testing.h"
#include "decoder/plane_set.h"
#include "decoder/thread_count.h"

namespace zelk {
namespace {

// Jobs of one picture the workers may take, counted from the caller's
// position, per worker thread. Each candidate holds a frame until the caller
// passes it, so a small window keeps the frames few and in cache; it must
// still let the workers skip past the pictures that wait for their intra
// picture, which in footage with many scene changes is every few pictures.
constexpr size_t kJobsPerThread = 4;
// How far past that window, in pictures per worker thread, an intra
// picture may be taken. An intra picture costs up to ten delta pictures of
// a still camera, and every picture after it waits for its planes: eight
// workers pass about fifty pictures while one of them decodes it, so it
// must start that far ahead of the caller. At most one intra picture per
// worker is decoded ahead so, which bounds the frames they hold.
constexpr size_t kIntraLookaheadPerThread = 12;
// Jobs of several pictures per worker thread: such a job holds its intra
// pictures and the ones that predict from them, so none waits for another.
constexpr size_t kRunJobsPerThread = 2;
// Samples a job decodes at least, where pictures are small enough to take
// several: handing a job to a worker and its pictures back costs about 8 us,
// and a 512 x 512 picture decodes in about 250 us (a repeat picture of that
// area in about 20). Larger pictures go one per job.
constexpr int64_t kSamplesPerJob = 512 * 512;
// More workers than this only hold more memory.
constexpr size_t kMostThreads = 256;
// The caller waiting for a delta or repeat picture that a worker has held
// for this many times as long as such a picture takes decodes it itself: on
// a busy machine the worker may have been preempted for a whole time slice,
// which is many pictures' time, and every picture behind it waits.
constexpr int kPatienceInPictures = 4;

using Clock = std::chrono::steady_clock;

bool SameGeometry(const PictureHeader& a, const PictureHeader& b) {
  return a.kind == b.kind && a.width == b.width && a.height == b.height;
}

DecodeResult Refusal(Reason reason, const PictureHeader& header) {
  DecodeResult r;
  r.reason = reason;
  r.header = header;
  return r;
}

// Whether the bytes at `p` hold a picture header that ReadPictureHeader
// accepts, of the stream's kind and size. Every picture of the stream that
// can be decoded starts at such a place; other such places lie inside some
// picture's data.
bool HoldsCandidate(std::span<const uint8_t> stream, size_t p, const PictureHeader& geometry) {
  const uint8_t kind = static_cast<uint8_t>(geometry.kind);
  if (p + 2 >= stream.size() || stream[p] != kind || stream[p + 1] != kind || stream[p + 2] != kind) {
    return false;
  }
  const HeaderInfo info = ReadPictureHeader(stream.subspan(p));
  return info.status == Status::kDecoded && SameGeometry(info.header, geometry);
}

// The first place from `from` on that holds a candidate, or the stream's
// size. memchr finds the marker bytes, so a scan costs little.
size_t NextCandidate(std::span<const uint8_t> stream, size_t from, const PictureHeader& geometry) {
  const uint8_t kind = static_cast<uint8_t>(geometry.kind);
  const uint8_t* data = stream.data();
  const size_t n = stream.size();
  for (size_t p = from; p + 2 < n; ++p) {
    const void* hit = std::memchr(data + p, kind, n - 2 - p);
    if (!hit) break;
    p = size_t(static_cast<const uint8_t*>(hit) - data);
    if (HoldsCandidate(stream, p, geometry)) return p;
  }
  return n;
}

// What one picture's decoding writes: its current planes and its output
// image (left unfilled, since the decoder writes every byte of it that it
// hands out), both in the decoder's FrameMemory.
struct Frame {
  PlaneSet planes;
  std::span<uint8_t> image;
  size_t owner = 0;  // the thread whose spare frames it goes back to
};

// A reference plane set: an intra picture's planes, which the pictures up
// to the next intra picture predict from. `pins` counts what holds it (a
// candidate that filled or reads it, a worker's job, the caller's position)
// and changes only under the decoder's mutex; a set without pins may be
// filled again.
struct Reference {
  PlaneSet planes;
  PlanesId id = 0;
  size_t pins = 0;
};

// A place that holds a header of the stream's geometry. Its offset and
// type never change, so workers read them without the lock. `progress`,
// `dropped`, `frame`, `reference` and `next` change under the lock; a
// worker that takes the candidate gets its frame and reference there and
// writes `result`, `shows_reference` and what the frame and reference hold
// without it, and nobody else reads those until `progress` is kDone. Then
// they stay as they are until the candidate is given back.
struct Candidate {
  Candidate(size_t at, PictureType picture_type) : offset(at), type(picture_type) {}
  const size_t offset;
  const PictureType type;
  Progress progress = Progress::kWaiting;
  bool dropped = false;  // the caller passed it while a worker decoded it
  Clock::time_point taken;  // when a worker took it
  DecodeResult result;
  bool shows_reference = false;  // the shown picture lies in `reference`, not in the frame
  std::unique_ptr<Frame> frame;
  Reference* reference = nullptr;  // pinned: the planes it fills (intra) or reads
  // A job is a run of candidates that one worker decodes in stream order,
  // so that small pictures pay for their hand-over together; each links
  // to the next while the worker holds them.
  std::shared_ptr<Candidate> next;
};

}  // namespace

// Hidden: the class is exported, and its members would be with it.
struct ZELK_HIDDEN ParallelDecoder::State {
  std::span<const uint8_t> stream;
  DecodeOptions options;
  Settings settings;
  PictureHeader geometry;
  // Of the frames and reference planes, which go back to it only with it:
  // it outlives them.
  FrameMemory memory;
  // Candidates from the caller's on: the workers may take any of the first
  // `window` and the intra ones up to `lookahead`, at most `intras_ahead` of
  // those past the window at once.
  size_t window = 0;
  size_t lookahead = 0;
  size_t intras_ahead = 0;
  size_t per_job = 1;  // candidates a job takes at most
  size_t workers_wanted = 0;  // worker threads started

  // Shared with the workers, under `mutex`.
  std::mutex mutex;
  std::condition_variable work_changed;  // workers wait on it
  // The caller waits on it for the candidate at `position`, or for a scan.
  std::condition_variable picture_ready;
  bool caller_waits = false;
  // How long a delta or repeat picture on its own takes a worker, a moving
  // average; zero until one is done. The caller's patience is a multiple.
  Clock::duration typical_decode{};
  int patience_in_pictures = kPatienceInPictures;
  // Tests only: how long a worker waits before decoding each delta or
  // repeat picture it takes, as a preempted one would.
  Clock::duration worker_stall{};
  size_t taken_over = 0;  // pictures the caller decoded itself while a worker held them
  size_t idle = 0;  // workers waiting on work_changed
  size_t handed_unannounced = 0;  // pictures handed out since idle workers were last woken
  size_t jobs = 0;  // taken by the workers
  bool stopping = false;
  // Candidates from the caller's position on, in stream order.
  std::deque<std::shared_ptr<Candidate>> candidates;
  std::vector<CandidateState> choice_window;  // TakeJob's view of them
  std::vector<size_t> choice_index;           // where each lies in `candidates`
  size_t scan_next = 0;  // where the next scan starts, at the earliest
  bool scanning = false;
  bool scan_done = false;  // no candidate lies past the last one found
  std::vector<std::shared_ptr<Candidate>> scanned;  // the running scan's finds
  // Frames not in use, one list per worker and one for the caller, the last
  // given back on top: a thread writes its next picture over bytes it wrote
  // itself, still in its core's caches.
  std::vector<std::vector<std::unique_ptr<Frame>>> spare_frames;
  // Every reference plane set made.
  std::vector<std::unique_ptr<Reference>> references;
  Reference* zero_reference = nullptr;  // what pictures before any intra picture predict from; pinned
  // The caller's position: where the next picture starts, and the reference
  // planes of the last intra picture before it (null before the first; pinned).
  size_t position = 0;
  Reference* true_reference = nullptr;

  // The caller's side.
  // The pictures handed out at the last call that took the lock, with
  // their frames and planes: the first goes out then, the others at the
  // calls after it, without the lock.
  std::vector<std::shared_ptr<Candidate>> handed;
  std::vector<ParallelPicture> ready;
  size_t next_ready = 0;
  size_t handed_count = 0;
  size_t restart_index = 0;
  size_t restart_offset = 0;
  ParallelEnd end;
  bool ended = false;
  std::unique_ptr<Decoder> own;  // for the pictures the caller decodes itself

  std::vector<std::thread> workers;

  void FitToBudget(size_t threads);
  void Start(int threads);
  void Stop();
  void Work(size_t worker);
  void ViewForChoice(size_t n);
  std::shared_ptr<Candidate> TakeJob(size_t worker, PlanesId last);
  Reference* ExpectedReference();
  std::unique_ptr<Frame> NewFrame(size_t owner);
  Reference* NewReference(bool zeroed = false);
  bool TakePlanes(PlaneSet& set);
  static void Pin(Reference* r) {
    if (r) ++r->pins;
  }
  static void Unpin(Reference*& r) {
    if (r) --r->pins;
    r = nullptr;
  }
  void DecodeCandidate(Decoder* decoder, Candidate& c, const PlaneSet& own_planes) const;
  void FinishJob(std::shared_ptr<Candidate> job);
  // The scan keeps a batch past the lookahead, so that a worker scans once
  // per batch of pictures the caller passes, not once per picture.
  size_t ScanBatch() const { return std::max(per_job, lookahead / 4); }
  bool CanScan() const { return !scanning && !scan_done && candidates.size() < lookahead; }
  void Scan(std::unique_lock<std::mutex>& lock);
  void GiveBack(Candidate& c);
  void DropPassed();
  void WakeIdleWorkers() {
    if (idle > 0) work_changed.notify_all();
  }
  // For one more job or scan.
  void WakeIdleWorker() {
    if (idle > 0) work_changed.notify_one();
  }
  void WaitAsCaller(std::unique_lock<std::mutex>& lock);
  std::shared_ptr<Candidate> CandidateAtPosition(std::unique_lock<std::mutex>& lock, bool& late);
  std::optional<Clock::time_point> TakeOverAt(const Candidate& c) const;
  bool Accepts(const Candidate& c);
  bool DecodeHere(std::unique_lock<std::mutex>& lock, bool late = false);
  void HandOut(std::shared_ptr<Candidate> c);
  void HandOutDecodedRun();
  bool GiveOut(ParallelPicture& picture);
  bool EndAt(ParallelStop stop, const DecodeResult& result);
  bool NextPicture(ParallelPicture& picture);
};

// Worker threads and candidates within the memory budget. A worker, and
// the caller, may hold a decoder's planes and a set of its own planes; a
// candidate in the window a frame (planes and output image) and, for an
// intra picture, a reference set, and so may the intra candidates taken
// past it, as many as the budget has room for beyond the window, at most
// one per worker; the caller's run of pictures handed out at once a frame
// each. Each worker needs a candidate to take; at most jobs_per_thread
// jobs' worth each, and one worker with one candidate whatever the budget.
void ParallelDecoder::State::FitToBudget(size_t threads) {
  per_job = size_t(std::max<int64_t>(1, kSamplesPerJob / PictureSamples(geometry)));
  const size_t planes = PlaneSet::Bytes(geometry);
  const size_t per_thread = 2 * planes;
  const size_t per_candidate = 2 * planes + OutputSize(geometry, options.output);
  const size_t budget = settings.memory_budget;
  const size_t for_workers = budget > per_thread ? budget - per_thread : 0;  // less the caller's
  workers_wanted = std::clamp<size_t>(for_workers / (per_thread + per_candidate), 1,
                                      std::min(threads, WorkersWorthIt(geometry)));
  const size_t for_window = for_workers - std::min(for_workers, workers_wanted * per_thread);
  const size_t fit = for_window / per_candidate;
  const size_t jobs_per_thread = per_job > 1 ? kRunJobsPerThread : kJobsPerThread;
  window = std::clamp<size_t>(fit - std::min(fit, per_job - 1), workers_wanted,
                              workers_wanted * jobs_per_thread * per_job);
  // Runs of small pictures hold their intra pictures already.
  if (per_job == 1) {
    lookahead = window + workers_wanted * kIntraLookaheadPerThread;
    intras_ahead = std::min(workers_wanted, fit - std::min(fit, window));
  } else {
    lookahead = window;
  }
}

void ParallelDecoder::State::Start(int threads) {
  const size_t n = std::min(kMostThreads, threads > 0 ? size_t(threads) : FreeCoreThreads(ReadMachineLoad()));
  FitToBudget(n);
  choice_window.reserve(lookahead);
  choice_index.reserve(lookahead);
  scanned.reserve(ScanBatch());
  handed.reserve(per_job);
  ready.reserve(per_job);
  own = std::make_unique<Decoder>(settings);
  spare_frames.resize(workers_wanted + 1);
  for (size_t i = 0; i < workers_wanted; ++i) workers.emplace_back([this, i] { Work(i); });
}

void ParallelDecoder::State::Stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  work_changed.notify_all();
  for (std::thread& t : workers) t.join();
  workers.clear();
}

// The window is kept full, since finding a candidate costs little beside
// decoding one and the intra pictures in it are to start early. A worker
// whose memory runs out goes on: the jobs it cannot decode fail with
// kOutOfMemory, and the caller decodes those pictures itself.
void ParallelDecoder::State::Work(size_t worker) {
  std::optional<Decoder> decoder;
  try {
    decoder.emplace(settings);
  } catch (const std::bad_alloc&) {
  }
  PlaneSet own_planes;  // empty when memory ran out: the worker decodes into the frames
  own_planes.Allocate(geometry, PlaneSet::Fill::kUnfilled);
  PlanesId last = 0;  // the reference planes of the worker's last picture
  std::unique_lock lock(mutex);
  while (!stopping) {
    if (CanScan()) {
      Scan(lock);
    } else if (std::shared_ptr<Candidate> job = TakeJob(worker, last)) {
      const Clock::duration stall = job->type != PictureType::kIntra ? worker_stall : Clock::duration{};
      lock.unlock();
      if (stall != Clock::duration{}) std::this_thread::sleep_for(stall);
      for (Candidate* c = job.get(); c; c = c->next.get()) {
        DecodeCandidate(decoder ? &*decoder : nullptr, *c, own_planes);
        last = c->reference ? c->reference->id : 0;
      }
      lock.lock();
      FinishJob(std::move(job));
    } else {
      ++idle;
      work_changed.wait(lock);
      --idle;
    }
  }
}

// What ChooseJob reads of the first n candidates: the first one, every
// intra candidate, and of each run of delta and repeat candidates between
// them the first waiting one, which it prefers to the others of its run.
// Past the window only intra candidates, and no waiting one once
// intras_ahead of them are taken there. The window may hold thousands of
// small pictures; the view stays short.
void ParallelDecoder::State::ViewForChoice(size_t n) {
  choice_window.clear();
  choice_index.clear();
  bool run_has_waiting = false;
  size_t taken_ahead = 0;
  for (size_t i = 0; i < n; ++i) {
    const Candidate& c = *candidates[i];
    const bool waiting = c.progress == Progress::kWaiting;
    if (i >= window && (c.type != PictureType::kIntra || (waiting && taken_ahead >= intras_ahead))) continue;
    if (i >= window && !waiting) ++taken_ahead;
    if (c.type == PictureType::kIntra) {
      run_has_waiting = false;
    } else if (i > 0 && (!waiting || run_has_waiting)) {
      continue;
    } else {
      run_has_waiting = waiting;
    }
    const PlanesId planes = c.type == PictureType::kIntra && c.reference ? c.reference->id : 0;
    choice_window.push_back({c.offset, c.type, c.progress, planes});
    choice_index.push_back(i);
  }
}

// ChooseJob over the window, then the job's frames and planes: fresh planes
// for an intra candidate, the caller's reference for a delta or repeat
// candidate that predicts from no intra candidate in the window. The job
// goes on with the waiting candidates behind the chosen one, up to per_job,
// each delta or repeat candidate predicting from the job's last intra
// candidate before it. Where that one fails, the caller decodes those
// pictures itself, as it does any picture decoded from the wrong planes.
std::shared_ptr<Candidate> ParallelDecoder::State::TakeJob(size_t worker, PlanesId last) {
  const size_t n = std::min(lookahead, candidates.size());
  ViewForChoice(n);
  const PlanesId caller = true_reference ? true_reference->id : 0;
  const std::optional<JobChoice> choice = ChooseJob(choice_window, position, last, caller);
  if (!choice) return nullptr;
  const size_t from = choice_index[choice->index];
  const std::shared_ptr<Candidate>& first = candidates[from];
  Reference* reference = nullptr;  // what delta and repeat candidates read
  if (first->type != PictureType::kIntra) {
    reference = choice->reference != 0 ? references[choice->reference - 1].get() : ExpectedReference();
  }
  Candidate* tail = nullptr;
  size_t i = from;
  for (; i < n && i < from + per_job; ++i) {
    const std::shared_ptr<Candidate>& c = candidates[i];
    if (c->progress != Progress::kWaiting) break;
    if (c->type == PictureType::kIntra) reference = NewReference();
    // The first candidate is taken whatever memory is left: it fails as it
    // decodes, and the caller decodes it itself.
    std::unique_ptr<Frame> frame = reference || !tail ? NewFrame(worker) : nullptr;
    if (tail && !frame) break;
    Pin(reference);
    c->reference = reference;
    c->frame = std::move(frame);
    c->progress = Progress::kDecoding;
    c->taken = Clock::now();
    if (tail) tail->next = c;
    tail = c.get();
  }
  ++jobs;
  // Workers are woken one at a time, each for one more job or scan.
  if (CanScan() || (i < n && candidates[i]->progress == Progress::kWaiting)) WakeIdleWorker();
  return first;
}

// The planes the picture at the caller's position predicts from: a Decoder's
// planes start as zeros, so a stream may begin with delta pictures. Null
// when memory ran out.
Reference* ParallelDecoder::State::ExpectedReference() {
  if (true_reference) return true_reference;
  if (!zero_reference) {
    zero_reference = NewReference(true);
    Pin(zero_reference);
  }
  return zero_reference;
}

// Frames are kept for reuse: a fresh allocation of this size costs page
// faults on every first touch. Null when memory ran out.
std::unique_ptr<Frame> ParallelDecoder::State::NewFrame(size_t owner) {
  for (size_t i = 0; i < spare_frames.size(); ++i) {
    std::vector<std::unique_ptr<Frame>>& pool = spare_frames[(owner + i) % spare_frames.size()];
    if (pool.empty()) continue;
    std::unique_ptr<Frame> frame = std::move(pool.back());
    pool.pop_back();
    frame->owner = owner;
    return frame;
  }
  std::unique_ptr<Frame> frame(new (std::nothrow) Frame);
  const size_t image_bytes = OutputSize(geometry, options.output);
  uint8_t* image = frame ? memory.Take(image_bytes) : nullptr;
  if (!image || !TakePlanes(frame->planes)) return nullptr;
  frame->image = {image, image_bytes};
  frame->owner = owner;
  return frame;
}

// Planes of the stream's size, zero until written; false when memory ran out.
bool ParallelDecoder::State::TakePlanes(PlaneSet& set) {
  uint8_t* y = memory.Take(PlaneSet::Bytes(geometry));
  if (!y) return false;
  const size_t luma = geometry.luma_size(), chroma = geometry.chroma_size();
  set = PlaneSet({{y, luma}, {y + luma, chroma}, {y + luma + chroma, chroma}}, geometry);
  return true;
}

// A reference plane set without pins, or a new one, with planes (all zero
// when `zeroed`). Null when memory ran out.
Reference* ParallelDecoder::State::NewReference(bool zeroed) {
  Reference* free = nullptr;
  for (const std::unique_ptr<Reference>& r : references) {
    if (r->pins == 0) {
      free = r.get();
      break;
    }
  }
  if (!free) {
    try {
      references.push_back(std::make_unique<Reference>());
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    free = references.back().get();
    free->id = static_cast<PlanesId>(references.size());  // references[id - 1]
  }
  // A set whose planes could not be had before gets another try; fresh
  // planes are zero.
  if (free->planes.empty()) return TakePlanes(free->planes) ? free : nullptr;
  if (zeroed) free->planes.Zero();
  return free;
}

// An intra picture fills its reference planes (kind A1 decodes into them,
// A3 and A0 copy the decoded picture there); the others only read them, so
// any number of workers share them.
//
// The other pictures, and the intra pictures of kinds A3 and A0, decode
// into `own_planes`, the same planes for every picture the thread decodes,
// so that its stores mostly hit the caches; a delta picture is then copied
// into its frame, whole lines in order, and an intra picture by the decoder
// into its reference planes, which show it. The frames and reference planes
// of the window are tens of megabytes, which no cache holds by the time one
// is reused: decoding straight into them measured 10-20 % slower per intra
// picture with eight threads busy, and delta pictures of a still camera,
// mostly macroblocks copied from the reference, 30-40 % slower.
void ParallelDecoder::State::DecodeCandidate(Decoder* decoder, Candidate& c, const PlaneSet& own_planes) const {
  if (!decoder || !c.frame || !c.reference) {
    c.result = Refusal(Reason::kOutOfMemory, geometry);
    return;
  }
  const bool into_own = !own_planes.empty() && (c.type != PictureType::kIntra || geometry.kind != StreamKind::kA1);
  const PlaneSet& current = into_own ? own_planes : c.frame->planes;
  c.result = decoder->Decode(stream.subspan(c.offset), options, current.buffers(), c.reference->planes.buffers(),
                             c.frame->image);
  c.shows_reference = c.result.shown == ShownPlanes::kReference || (into_own && c.type == PictureType::kIntra);
  if (into_own && !c.shows_reference && c.result.ok()) {
    const PlaneBuffers from = own_planes.buffers(), to = c.frame->planes.buffers();
    std::memcpy(to.y.data(), from.y.data(), from.y.size());
    std::memcpy(to.u.data(), from.u.data(), from.u.size());
    std::memcpy(to.v.data(), from.v.data(), from.v.size());
  }
}

void ParallelDecoder::State::FinishJob(std::shared_ptr<Candidate> job) {
  if (per_job == 1 && job->type != PictureType::kIntra && job->result.ok()) {
    const Clock::duration took = Clock::now() - job->taken;
    typical_decode = typical_decode == Clock::duration{} ? took : (7 * typical_decode + took) / 8;
  }
  bool intra = false, at_position = false;
  while (job) {
    Candidate& c = *job;
    c.progress = Progress::kDone;
    // A failed intra picture's planes are nobody's reference.
    if (c.type == PictureType::kIntra && !c.result.ok()) Unpin(c.reference);
    intra = intra || c.type == PictureType::kIntra;
    at_position = at_position || c.offset == position;
    std::shared_ptr<Candidate> next = std::move(c.next);
    if (c.dropped) GiveBack(c);
    job = std::move(next);
  }
  if (caller_waits && at_position) picture_ready.notify_one();
  if (intra) WakeIdleWorkers();
}

// Finds candidates outside the lock, up to a batch past the lookahead. A
// scan starts at the caller's position at the earliest, since the
// candidates before it are passed.
void ParallelDecoder::State::Scan(std::unique_lock<std::mutex>& lock) {
  scanning = true;
  size_t from = std::max(scan_next, position);
  const size_t room = lookahead + ScanBatch() - std::min(lookahead + ScanBatch(), candidates.size());
  const size_t most = std::clamp<size_t>(room, 1, ScanBatch());
  lock.unlock();
  bool found_all = false;
  scanned.clear();
  // Out of memory, there are no more candidates: the caller decodes the
  // rest itself.
  try {
    while (scanned.size() < most) {
      const size_t found = NextCandidate(stream, from, geometry);
      if (found == stream.size()) {
        found_all = true;
        break;
      }
      scanned.push_back(std::make_shared<Candidate>(found, ReadPictureHeader(stream.subspan(found)).header.type));
      from = found + 1;
    }
  } catch (const std::bad_alloc&) {
    found_all = true;
  }
  lock.lock();
  scanning = false;
  scan_next = from;
  scan_done = found_all;
  try {
    for (std::shared_ptr<Candidate>& c : scanned) {
      if (c->offset >= position) candidates.push_back(std::move(c));
    }
  } catch (const std::bad_alloc&) {
    scan_done = true;
  }
  if (!scanned.empty()) WakeIdleWorker();
  if (caller_waits) picture_ready.notify_one();
}

void ParallelDecoder::State::GiveBack(Candidate& c) {
  if (c.frame) spare_frames[c.frame->owner].push_back(std::move(c.frame));
  Unpin(c.reference);
}

// Candidates before the caller's position lie inside pictures handed out
// (or were redecoded by the caller); a worker still decoding one gives its
// frame back when done.
void ParallelDecoder::State::DropPassed() {
  while (!candidates.empty() && candidates.front()->offset < position) {
    Candidate& c = *candidates.front();
    if (c.progress == Progress::kDecoding) {
      c.dropped = true;
    } else {
      GiveBack(c);
    }
    candidates.pop_front();
  }
}

void ParallelDecoder::State::WaitAsCaller(std::unique_lock<std::mutex>& lock) {
  caller_waits = true;
  picture_ready.wait(lock);
  caller_waits = false;
}

// When the caller stops waiting for the worker decoding `c` and decodes it
// itself; none for intra pictures, since the pictures after one predict
// from the planes its worker fills, nor before a delta or repeat picture's
// time is known, nor for runs of small pictures, which take no time slice.
std::optional<Clock::time_point> ParallelDecoder::State::TakeOverAt(const Candidate& c) const {
  if (per_job > 1 || c.type == PictureType::kIntra || c.progress != Progress::kDecoding ||
      typical_decode == Clock::duration{}) {
    return std::nullopt;
  }
  return c.taken + patience_in_pictures * typical_decode;
}

// The candidate at the caller's position, once decoded; null when the
// position holds none. Scans are in stream order and start at the caller's
// position at the earliest, so a scan that found nothing there, or found a
// later place first, settles it. `late`: a worker still holds it, past the
// caller's patience.
std::shared_ptr<Candidate> ParallelDecoder::State::CandidateAtPosition(std::unique_lock<std::mutex>& lock,
                                                                       bool& late) {
  while (candidates.empty() && !scan_done) {
    if (scanning) {
      WaitAsCaller(lock);
    } else {
      Scan(lock);
    }
  }
  if (candidates.empty() || candidates.front()->offset != position) return nullptr;
  std::shared_ptr<Candidate> c = candidates.front();
  while (c->progress != Progress::kDone) {
    // Workers are woken only every per_job pictures handed out.
    if (c->progress == Progress::kWaiting) WakeIdleWorker();
    const std::optional<Clock::time_point> give_up = TakeOverAt(*c);
    if (!give_up) {
      WaitAsCaller(lock);
      continue;
    }
    caller_waits = true;
    const bool timed_out = picture_ready.wait_until(lock, *give_up) == std::cv_status::timeout;
    caller_waits = false;
    if (timed_out && c->progress == Progress::kDecoding) {
      late = true;
      break;
    }
  }
  return c;
}

// A picture decoded by a worker is the one a single Decoder gives if it
// predicted from the last intra picture before it; intra pictures predict
// from nothing.
bool ParallelDecoder::State::Accepts(const Candidate& c) {
  return c.result.ok() && (c.type == PictureType::kIntra || c.reference == ExpectedReference());
}

// Everything a worker could not settle: no candidate here, a failed decode
// or one from the wrong reference, or one a worker holds too long from the
// right one (`late`: its worker gives its frame back when done; such a
// picture is not counted as redecoded). Decoding here, as a single Decoder
// does, also ends the stream as it ends it.
bool ParallelDecoder::State::DecodeHere(std::unique_lock<std::mutex>& lock, bool late) {
  const std::span<const uint8_t> rest = stream.subspan(position);
  const HeaderInfo info = ReadPictureHeader(rest);
  if (info.status == Status::kDecoded && !SameGeometry(info.header, geometry)) {
    return EndAt(ParallelStop::kOtherSize, Refusal(Reason::kNone, info.header));
  }
  std::shared_ptr<Candidate> c;
  try {
    c = std::make_shared<Candidate>(position, info.header.type);
  } catch (const std::bad_alloc&) {
    return EndAt(ParallelStop::kNotDecoded, Refusal(Reason::kOutOfMemory, geometry));
  }
  c->frame = NewFrame(spare_frames.size() - 1);
  c->reference = info.status == Status::kDecoded && c->type == PictureType::kIntra ? NewReference()
                                                                                    : ExpectedReference();
  Pin(c->reference);
  lock.unlock();
  DecodeCandidate(own.get(), *c, PlaneSet{});
  lock.lock();
  c->progress = Progress::kDone;
  if (!c->result.ok()) {
    GiveBack(*c);
    return EndAt(ParallelStop::kNotDecoded, c->result);
  }
  if (late) {
    ++taken_over;
  } else {
    ++end.redecoded;
  }
  HandOut(c);
  return true;
}

// The picture's frame and reference planes stay with it until the caller
// has passed it.
void ParallelDecoder::State::HandOut(std::shared_ptr<Candidate> c) {
  handed.push_back(c);
  if (!candidates.empty() && candidates.front() == c) candidates.pop_front();
  if (c->type == PictureType::kIntra) {
    Unpin(true_reference);
    true_reference = c->reference;
    Pin(true_reference);
    restart_index = handed_count;
    restart_offset = c->offset;
  }
  ParallelPicture& picture = ready.emplace_back();
  picture.index = handed_count++;
  picture.offset = c->offset;
  picture.result = c->result;
  picture.shown = (c->shows_reference ? c->reference->planes : c->frame->planes).view();
  picture.output = c->frame->image;
  picture.restart_index = restart_index;
  picture.restart_offset = restart_offset;
  position = c->offset + c->result.bytes;
  DropPassed();
  // The window has room for another scan or job once per_job pictures have
  // gone; an intra picture changes what the pictures behind it predict from.
  if (c->type == PictureType::kIntra) {
    WakeIdleWorkers();
  } else if (++handed_unannounced >= per_job) {
    handed_unannounced = 0;
    WakeIdleWorker();
  }
}

bool ParallelDecoder::State::EndAt(ParallelStop stop, const DecodeResult& result) {
  ended = true;
  end.stop = stop;
  end.offset = position;
  end.result = result;
  return false;
}

// With the one at the caller's position, the decoded pictures that follow
// it as the workers left them, up to per_job: a caller of small pictures
// takes the lock once for a run of them.
void ParallelDecoder::State::HandOutDecodedRun() {
  while (ready.size() < per_job && !candidates.empty()) {
    const Candidate& c = *candidates.front();
    if (c.offset != position || c.progress != Progress::kDone || !Accepts(c)) break;
    HandOut(candidates.front());
  }
}

bool ParallelDecoder::State::GiveOut(ParallelPicture& picture) {
  picture = ready[next_ready++];
  end.pictures = picture.index + 1;
  end.offset = picture.offset + picture.result.bytes;
  return true;
}

bool ParallelDecoder::State::NextPicture(ParallelPicture& picture) {
  if (next_ready < ready.size()) return GiveOut(picture);
  std::unique_lock lock(mutex);
  end.jobs = jobs;
  for (const std::shared_ptr<Candidate>& c : handed) GiveBack(*c);
  handed.clear();
  ready.clear();
  next_ready = 0;
  if (ended) return false;
  if (position == stream.size()) return EndAt(ParallelStop::kEndOfStream, {});
  bool late = false;
  const std::shared_ptr<Candidate> c = CandidateAtPosition(lock, late);
  if (c && !late && Accepts(*c)) {
    HandOutDecodedRun();
  } else if (!DecodeHere(lock, late && c->reference == ExpectedReference())) {
    return false;
  }
  return GiveOut(picture);
}

ParallelDecoder::ParallelDecoder(std::span<const uint8_t> stream, const DecodeOptions& options,
                                 int threads, const Settings& settings)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.stream = stream;
  s.options = options;
  s.settings = settings;
  if (stream.empty()) {
    s.ended = true;
    return;
  }
  const HeaderInfo first = ReadPictureHeader(stream);
  const PictureHeader& h = first.header;
  s.ended = true;
  s.end.result = Refusal(first.reason, h);
  if (first.status != Status::kDecoded) {
    s.end.stop = ParallelStop::kNotDecoded;
  } else if (h.width > settings.max_width || h.height > settings.max_height) {
    s.end.stop = ParallelStop::kNotDecoded;
    s.end.result.reason = Reason::kPictureTooLarge;
  } else if (h.width == 0 || h.height == 0) {
    s.end.stop = ParallelStop::kOtherSize;
  } else {
    s.ended = false;
    s.end.result = {};
    s.geometry = h;
    s.Start(threads);
  }
}

ParallelDecoder::~ParallelDecoder() { state_->Stop(); }

bool ParallelDecoder::Next(ParallelPicture& picture) {
  const bool more = state_->NextPicture(picture);
  if (!more && !state_->workers.empty()) state_->Stop();
  return more;
}

const ParallelEnd& ParallelDecoder::end() const { return state_->end; }

void ParallelDecoderTesting::SetPatience(ParallelDecoder& decoder, int pictures) {
  decoder.state_->patience_in_pictures = pictures;
}

void ParallelDecoderTesting::StallWorkers(ParallelDecoder& decoder, std::chrono::microseconds stall) {
  std::lock_guard lock(decoder.state_->mutex);
  decoder.state_->worker_stall = stall;
}

size_t ParallelDecoderTesting::TakenOver(const ParallelDecoder& decoder) { return decoder.state_->taken_over; }

ParallelEnd DecodeStreamInParallel(std::span<const uint8_t> stream, const DecodeOptions& options,
                                   int threads, const std::function<bool(const ParallelPicture&)>& each,
                                   const Settings& settings) {
  ParallelDecoder decoder(stream, options, threads, settings);
  ParallelPicture picture;
  while (decoder.Next(picture)) {
    if (!each(picture)) {
      ParallelEnd end = decoder.end();
      end.stop = ParallelStop::kCaller;
      return end;
    }
  }
  return decoder.end();
}

}  // namespace zelk
