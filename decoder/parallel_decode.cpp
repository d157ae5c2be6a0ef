#include "zelk/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "decoder/parallel_choice.h"
#include "decoder/plane_set.h"

namespace zelk {
namespace {

// Candidates the workers may take, counted from the one at the caller's
// position, per worker thread. Each holds a frame until the caller passes
// it, so a small window keeps the frames few and in cache; it must still let
// the workers skip past the pictures that wait for their intra picture,
// which in footage with many scene changes is every few pictures.
constexpr size_t kCandidatesPerThread = 4;
// More workers than this only hold more memory.
constexpr size_t kMostThreads = 256;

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

// One output image; left unfilled, since the decoder writes every byte of
// it that it hands out.
struct Image {
  std::unique_ptr<uint8_t, decltype(&std::free)> memory{nullptr, &std::free};
  size_t size = 0;

  bool Allocate(size_t bytes) {
    size = bytes;
    memory.reset(static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 1))));
    return memory != nullptr;
  }
  std::span<uint8_t> Bytes() const { return {memory.get(), size}; }
};

// What one picture's decoding writes: its current planes and its output image.
struct Frame {
  PlaneSet planes;
  Image image;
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
// type never change, so workers read them without the lock; the rest
// changes under the lock, and once `progress` is kDone, `result`,
// `shows_reference` and what `frame` and `reference` hold stay as they
// are until the candidate is given back.
struct Candidate {
  Candidate(size_t at, PictureType picture_type) : offset(at), type(picture_type) {}
  const size_t offset;
  const PictureType type;
  Progress progress = Progress::kWaiting;
  bool dropped = false;  // the caller passed it while a worker decoded it
  DecodeResult result;
  bool shows_reference = false;  // the shown picture lies in `reference`, not in the frame
  std::unique_ptr<Frame> frame;
  Reference* reference = nullptr;  // pinned: the planes it filled (intra) or read
};

// A candidate taken by a worker, with everything its decoding writes and reads.
struct Job {
  std::shared_ptr<Candidate> candidate;
  std::unique_ptr<Frame> frame;
  Reference* reference = nullptr;  // pinned
};

}  // namespace

// Hidden: the class is exported, and its members would be with it.
struct ZELK_HIDDEN ParallelDecoder::State {
  std::span<const uint8_t> stream;
  DecodeOptions options;
  Settings settings;
  PictureHeader geometry;
  size_t window = 0;  // candidates the workers may take, from the caller's on
  size_t workers_wanted = 0;  // worker threads started

  // Shared with the workers, under `mutex`.
  std::mutex mutex;
  std::condition_variable work_changed;  // workers wait on it
  // The caller waits on it for the candidate at `position`, or for a scan.
  std::condition_variable picture_ready;
  bool caller_waits = false;
  size_t idle = 0;  // workers waiting on work_changed
  bool stopping = false;
  // Candidates from the caller's position on, in stream order.
  std::deque<std::shared_ptr<Candidate>> candidates;
  std::vector<CandidateState> choice_window;  // TakeJob's view of them
  size_t scan_next = 0;  // where the next scan starts, at the earliest
  bool scanning = false;
  bool scan_done = false;  // no candidate lies past the last one found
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
  std::shared_ptr<Candidate> handed;  // the picture handed out last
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
  bool TakeJob(size_t worker, PlanesId last, Job& job);
  Reference* ExpectedReference();
  std::unique_ptr<Frame> NewFrame(size_t owner);
  Reference* NewReference();
  static void Pin(Reference* r) {
    if (r) ++r->pins;
  }
  static void Unpin(Reference*& r) {
    if (r) --r->pins;
    r = nullptr;
  }
  DecodeResult DecodeJob(Decoder* decoder, const Job& job, const PlaneSet& intra_planes, bool& shows_reference) const;
  void FinishJob(Job& job, const DecodeResult& result, bool shows_reference);
  bool CanScan() const { return !scanning && !scan_done && candidates.size() < window; }
  void Scan(std::unique_lock<std::mutex>& lock);
  void GiveBack(Candidate& c);
  void DropPassed();
  void WakeIdleWorkers() {
    if (idle > 0) work_changed.notify_all();
  }
  void WaitAsCaller(std::unique_lock<std::mutex>& lock);
  std::shared_ptr<Candidate> CandidateAtPosition(std::unique_lock<std::mutex>& lock);
  bool Accepts(const Candidate& c);
  bool DecodeHere(ParallelPicture& picture, std::unique_lock<std::mutex>& lock);
  void HandOut(const std::shared_ptr<Candidate>& c, ParallelPicture& picture);
  bool EndAt(ParallelStop stop, const DecodeResult& result);
  bool NextPicture(ParallelPicture& picture);
};

// Worker threads and candidates within the memory budget. A worker, and
// the caller, may hold a decoder's planes and a set of intra planes; a
// candidate in the window a frame (planes and output image) and, for an
// intra picture, a reference set. Each worker needs a candidate to take;
// at most kCandidatesPerThread each, and one worker with one candidate
// whatever the budget.
void ParallelDecoder::State::FitToBudget(size_t threads) {
  const size_t planes = PlaneSet::Bytes(geometry);
  const size_t per_thread = 2 * planes;
  const size_t per_candidate = 2 * planes + OutputSize(geometry, options.output);
  const size_t budget = settings.memory_budget;
  const size_t for_workers = budget > per_thread ? budget - per_thread : 0;  // less the caller's
  workers_wanted = std::clamp<size_t>(for_workers / (per_thread + per_candidate), 1, threads);
  const size_t for_window = for_workers - std::min(for_workers, workers_wanted * per_thread);
  window = std::clamp<size_t>(for_window / per_candidate, workers_wanted, workers_wanted * kCandidatesPerThread);
}

void ParallelDecoder::State::Start(int threads) {
  const size_t n = std::min(kMostThreads, threads > 0 ? size_t(threads)
                                                     : std::max(1u, std::thread::hardware_concurrency()));
  FitToBudget(n);
  choice_window.reserve(window);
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
  PlaneSet intra_planes;  // kinds A3 and A0 only: A1 decodes intra pictures into the reference
  if (geometry.kind != StreamKind::kA1) intra_planes.Allocate(geometry, PlaneSet::Fill::kUnfilled);
  PlanesId last = 0;  // the reference planes of the worker's last picture
  std::unique_lock lock(mutex);
  while (!stopping) {
    Job job;
    if (CanScan()) {
      Scan(lock);
    } else if (TakeJob(worker, last, job)) {
      last = job.reference ? job.reference->id : 0;
      lock.unlock();
      bool shows_reference = false;
      const DecodeResult result = DecodeJob(decoder ? &*decoder : nullptr, job, intra_planes, shows_reference);
      lock.lock();
      FinishJob(job, result, shows_reference);
    } else {
      ++idle;
      work_changed.wait(lock);
      --idle;
    }
  }
}

// ChooseJob over the window, then the job's frame and planes: fresh planes
// for an intra candidate, the caller's reference for a delta or repeat
// candidate that predicts from no intra candidate in the window.
bool ParallelDecoder::State::TakeJob(size_t worker, PlanesId last, Job& job) {
  const size_t n = std::min(window, candidates.size());
  choice_window.clear();
  for (size_t i = 0; i < n; ++i) {
    const Candidate& c = *candidates[i];
    const PlanesId planes = c.type == PictureType::kIntra && c.reference ? c.reference->id : 0;
    choice_window.push_back({c.offset, c.type, c.progress, planes});
  }
  const PlanesId caller = true_reference ? true_reference->id : 0;
  const std::optional<JobChoice> choice = ChooseJob(choice_window, position, last, caller);
  if (!choice) return false;
  const std::shared_ptr<Candidate>& c = candidates[choice->index];
  Reference* reference = nullptr;
  if (c->type == PictureType::kIntra) {
    reference = NewReference();
  } else if (choice->reference != 0) {
    reference = references[choice->reference - 1].get();
  } else {
    reference = ExpectedReference();
  }
  Pin(reference);
  c->progress = Progress::kDecoding;
  job = {c, NewFrame(worker), reference};
  return true;
}

// The planes the picture at the caller's position predicts from: a Decoder's
// planes start as zeros, so a stream may begin with delta pictures. Null
// when memory ran out.
Reference* ParallelDecoder::State::ExpectedReference() {
  if (true_reference) return true_reference;
  if (!zero_reference) {
    Reference* zeros = NewReference();
    if (zeros && zeros->planes.Allocate(geometry, PlaneSet::Fill::kZero)) {
      zero_reference = zeros;
      Pin(zero_reference);
    }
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
  if (!frame || !frame->planes.Allocate(geometry, PlaneSet::Fill::kUnfilled) ||
      !frame->image.Allocate(OutputSize(geometry, options.output))) {
    return nullptr;
  }
  frame->owner = owner;
  return frame;
}

// A reference plane set without pins, or a new one, with planes. Null when
// memory ran out.
Reference* ParallelDecoder::State::NewReference() {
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
  // A set whose planes could not be had before gets another try.
  if (free->planes.empty() && !free->planes.Allocate(geometry, PlaneSet::Fill::kUnfilled)) return nullptr;
  return free;
}

// An intra picture fills its reference planes (kind A1 decodes into them,
// A3 and A0 copy the decoded picture there); the others only read them, so
// any number of workers share them.
//
// Kinds A3 and A0 decode an intra picture into `intra_planes`, the same
// planes for every intra picture the thread decodes, so its stores mostly
// hit the caches; the decoder's copy into the reference planes then writes
// whole lines in order, and the picture is shown from there. Decoding
// straight into reference planes, which no cache holds by the time they are
// reused, measured 10-20 % slower per intra picture with eight threads busy.
DecodeResult ParallelDecoder::State::DecodeJob(Decoder* decoder, const Job& job, const PlaneSet& intra_planes,
                                               bool& shows_reference) const {
  if (!decoder || !job.frame || !job.reference) return Refusal(Reason::kOutOfMemory, geometry);
  const bool own_planes = job.candidate->type == PictureType::kIntra && !intra_planes.empty();
  const PlaneSet& current = own_planes ? intra_planes : job.frame->planes;
  const DecodeResult result = decoder->Decode(stream.subspan(job.candidate->offset), options, current.buffers(),
                                              job.reference->planes.buffers(), job.frame->image.Bytes());
  shows_reference = own_planes || result.shown == ShownPlanes::kReference;
  return result;
}

void ParallelDecoder::State::FinishJob(Job& job, const DecodeResult& result, bool shows_reference) {
  Candidate& c = *job.candidate;
  c.progress = Progress::kDone;
  c.result = result;
  c.shows_reference = shows_reference;
  c.frame = std::move(job.frame);
  c.reference = job.reference;
  job.reference = nullptr;
  // A failed intra picture's planes are nobody's reference.
  if (c.type == PictureType::kIntra && !result.ok()) Unpin(c.reference);
  if (c.dropped) GiveBack(c);
  if (caller_waits && c.offset == position) picture_ready.notify_one();
  if (c.type == PictureType::kIntra) WakeIdleWorkers();
}

// Finds the next candidate outside the lock. A scan starts at the caller's
// position at the earliest, since the candidates before it are passed.
void ParallelDecoder::State::Scan(std::unique_lock<std::mutex>& lock) {
  scanning = true;
  const size_t from = std::max(scan_next, position);
  lock.unlock();
  const size_t found = NextCandidate(stream, from, geometry);
  lock.lock();
  scanning = false;
  if (found == stream.size()) {
    scan_done = true;
  } else {
    scan_next = found + 1;
    if (found >= position) {
      try {
        candidates.push_back(std::make_shared<Candidate>(found, ReadPictureHeader(stream.subspan(found)).header.type));
      } catch (const std::bad_alloc&) {
        // No more candidates: the caller decodes the rest itself.
        scan_done = true;
      }
      WakeIdleWorkers();
    }
  }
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

// The candidate at the caller's position, once decoded; null when the
// position holds none. Scans are in stream order and start at the caller's
// position at the earliest, so a scan that found nothing there, or found a
// later place first, settles it.
std::shared_ptr<Candidate> ParallelDecoder::State::CandidateAtPosition(std::unique_lock<std::mutex>& lock) {
  while (candidates.empty() && !scan_done) {
    if (scanning) {
      WaitAsCaller(lock);
    } else {
      Scan(lock);
    }
  }
  if (candidates.empty() || candidates.front()->offset != position) return nullptr;
  std::shared_ptr<Candidate> c = candidates.front();
  while (c->progress != Progress::kDone) WaitAsCaller(lock);
  return c;
}

// A picture decoded by a worker is the one a single Decoder gives if it
// predicted from the last intra picture before it; intra pictures predict
// from nothing.
bool ParallelDecoder::State::Accepts(const Candidate& c) {
  return c.result.ok() && (c.type == PictureType::kIntra || c.reference == ExpectedReference());
}

// Everything a worker could not settle: no candidate here, a failed decode
// or one from the wrong reference. Decoding here, as a single Decoder does,
// also ends the stream as it ends it.
bool ParallelDecoder::State::DecodeHere(ParallelPicture& picture, std::unique_lock<std::mutex>& lock) {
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
  Job job{c, NewFrame(spare_frames.size() - 1), nullptr};
  job.reference = info.status == Status::kDecoded && c->type == PictureType::kIntra ? NewReference()
                                                                                    : ExpectedReference();
  Pin(job.reference);
  lock.unlock();
  bool shows_reference = false;
  const DecodeResult result = DecodeJob(own.get(), job, PlaneSet{}, shows_reference);
  lock.lock();
  c->progress = Progress::kDone;
  c->result = result;
  c->shows_reference = shows_reference;
  c->frame = std::move(job.frame);
  c->reference = job.reference;
  if (!result.ok()) {
    GiveBack(*c);
    return EndAt(ParallelStop::kNotDecoded, result);
  }
  ++end.redecoded;
  HandOut(c, picture);
  return true;
}

// The picture's frame and reference planes stay with it until the next call.
void ParallelDecoder::State::HandOut(const std::shared_ptr<Candidate>& c, ParallelPicture& picture) {
  handed = c;
  if (!candidates.empty() && candidates.front() == c) candidates.pop_front();
  if (c->type == PictureType::kIntra) {
    Unpin(true_reference);
    true_reference = c->reference;
    Pin(true_reference);
    restart_index = end.pictures;
    restart_offset = c->offset;
  }
  picture.index = end.pictures++;
  picture.offset = c->offset;
  picture.result = c->result;
  picture.shown = (c->shows_reference ? c->reference->planes : c->frame->planes).view();
  picture.output = c->frame->image.Bytes();
  picture.restart_index = restart_index;
  picture.restart_offset = restart_offset;
  position = c->offset + c->result.bytes;
  end.offset = position;
  DropPassed();
  WakeIdleWorkers();
}

bool ParallelDecoder::State::EndAt(ParallelStop stop, const DecodeResult& result) {
  ended = true;
  end.stop = stop;
  end.offset = position;
  end.result = result;
  return false;
}

bool ParallelDecoder::State::NextPicture(ParallelPicture& picture) {
  std::unique_lock lock(mutex);
  if (handed) {
    GiveBack(*handed);
    handed.reset();
  }
  if (ended) return false;
  if (position == stream.size()) return EndAt(ParallelStop::kEndOfStream, {});
  const std::shared_ptr<Candidate> c = CandidateAtPosition(lock);
  if (c && Accepts(*c)) {
    HandOut(c, picture);
    return true;
  }
  return DecodeHere(picture, lock);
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
