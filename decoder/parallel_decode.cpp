#include "zelk/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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

// An intra picture's reference planes hold the picture as shown: kind A1
// decodes into them, A3 and A0 copy their current planes there.
bool ShowsReference(const PictureHeader& h) { return h.type != PictureType::kDelta; }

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

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// Bytes for one plane set or one output image.
struct Buffer {
  std::unique_ptr<uint8_t, FreeDeleter> memory;
  size_t size = 0;

  // Left unfilled unless asked: the decoder writes every byte it hands out.
  bool Allocate(size_t bytes, bool zeroed = false) {
    size = bytes;
    const size_t n = std::max<size_t>(bytes, 1);
    memory.reset(static_cast<uint8_t*>(zeroed ? std::calloc(n, 1) : std::malloc(n)));
    return memory != nullptr;
  }
  std::span<uint8_t> Bytes() const { return {memory.get(), size}; }
  PlaneBuffers Planes(const PictureHeader& h) const {
    uint8_t* base = memory.get();
    const size_t luma = h.luma_size(), chroma = h.chroma_size();
    return {{base, luma}, {base + luma, chroma}, {base + luma + chroma, chroma}};
  }
  PictureView View(const PictureHeader& h) const {
    const uint8_t* base = memory.get();
    const size_t luma = h.luma_size(), chroma = h.chroma_size();
    return {base, base + luma, base + luma + chroma, h.width, h.height,
            h.padded_width(), h.padded_width() / 2, h.padded_height()};
  }
};

// What one picture's decoding writes: its current planes and its output image.
struct Frame {
  Buffer planes;
  Buffer image;
  size_t owner = 0;  // the thread whose spare frames it goes back to
};

enum class Progress : uint8_t { kWaiting, kDecoding, kDone };

// A place that holds a header of the stream's geometry, and what a worker
// made of it: the decode result with the frame it wrote and the reference
// planes it filled (intra pictures) or read (the others).
struct Candidate {
  size_t offset = 0;
  PictureType type = PictureType::kIntra;
  Progress progress = Progress::kWaiting;
  bool dropped = false;  // the caller passed it while a worker decoded it
  DecodeResult result;
  std::unique_ptr<Frame> frame;
  std::shared_ptr<Buffer> reference;
};

// A candidate taken by a worker, with everything its decoding writes and reads.
struct Job {
  std::shared_ptr<Candidate> candidate;
  std::unique_ptr<Frame> frame;
  std::shared_ptr<Buffer> reference;
};

}  // namespace

struct ParallelDecoder::State {
  std::span<const uint8_t> stream;
  DecodeOptions options;
  Settings settings;
  PictureHeader geometry;
  size_t window = 0;  // candidates the workers may take, from the caller's on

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
  size_t scan_next = 0;  // where the next scan starts, at the earliest
  bool scanning = false;
  bool scan_done = false;  // no candidate lies past the last one found
  // Frames not in use, one list per worker and one for the caller, the last
  // given back on top: a thread writes its next picture over bytes it wrote
  // itself, still in its core's caches.
  std::vector<std::vector<std::unique_ptr<Frame>>> spare_frames;
  // Every reference plane set made; one that only this list holds is free.
  std::vector<std::shared_ptr<Buffer>> references;
  std::shared_ptr<Buffer> zero_reference;  // what pictures before any intra picture predict from
  // The caller's position: where the next picture starts, and the reference
  // planes of the last intra picture before it (null before the first).
  size_t position = 0;
  std::shared_ptr<Buffer> true_reference;

  // The caller's side.
  std::shared_ptr<Candidate> handed;  // the picture handed out last
  size_t restart_index = 0;
  size_t restart_offset = 0;
  ParallelEnd end;
  bool ended = false;
  std::unique_ptr<Decoder> own;  // for the pictures the caller decodes itself

  std::vector<std::thread> workers;

  void Start(int threads);
  void Stop();
  void Work(size_t worker);
  bool TakeJob(size_t worker, const Buffer* last, Job& job);
  bool Take(size_t i, size_t worker, std::shared_ptr<Buffer> reference, Job& job);
  std::shared_ptr<Buffer> ExpectedReference();
  std::unique_ptr<Frame> NewFrame(size_t owner);
  std::shared_ptr<Buffer> NewReference();
  DecodeResult DecodeJob(Decoder& decoder, const Job& job, const Buffer& intra_planes) const;
  void FinishJob(Job& job, const DecodeResult& result);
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

void ParallelDecoder::State::Start(int threads) {
  const size_t n = std::min(kMostThreads, threads > 0 ? size_t(threads)
                                                     : std::max(1u, std::thread::hardware_concurrency()));
  window = n * kCandidatesPerThread;
  own = std::make_unique<Decoder>(settings);
  spare_frames.resize(n + 1);
  for (size_t i = 0; i < n; ++i) workers.emplace_back([this, i] { Work(i); });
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
// decoding one and the intra pictures in it are to start early.
void ParallelDecoder::State::Work(size_t worker) {
  Decoder decoder(settings);
  Buffer intra_planes;  // kinds A3 and A0 only: A1 decodes intra pictures into the reference
  if (geometry.kind != StreamKind::kA1) intra_planes.Allocate(geometry.luma_size() + 2 * geometry.chroma_size());
  const Buffer* last = nullptr;  // the reference planes of the worker's last picture
  std::unique_lock lock(mutex);
  while (!stopping) {
    Job job;
    if (CanScan()) {
      Scan(lock);
    } else if (TakeJob(worker, last, job)) {
      last = job.reference.get();
      lock.unlock();
      const DecodeResult result = DecodeJob(decoder, job, intra_planes);
      lock.lock();
      FinishJob(job, result);
    } else {
      ++idle;
      work_changed.wait(lock);
      --idle;
    }
  }
}

// A candidate within the window that no worker has taken and whose
// reference planes are known, in this order: the one at the caller's
// position, which the caller waits for; the first intra candidate, since
// every picture after it up to the next one waits for its planes; one that
// predicts from the planes the worker's last picture used, which are still
// in its core's caches; the first in stream order. A delta or repeat
// picture predicts from the nearest intra candidate before it that decoded
// (whose planes are known once it is decoded), or, when there is none from
// the caller's position on, from the caller's reference (null here). An
// intra picture gets fresh reference planes to fill.
bool ParallelDecoder::State::TakeJob(size_t worker, const Buffer* last, Job& job) {
  const size_t n = std::min(window, candidates.size());
  if (n > 0 && candidates.front()->offset == position && candidates.front()->progress == Progress::kWaiting) {
    return Take(0, worker, nullptr, job);
  }
  for (size_t i = 0; i < n; ++i) {
    if (candidates[i]->type == PictureType::kIntra && candidates[i]->progress == Progress::kWaiting) {
      return Take(i, worker, nullptr, job);
    }
  }
  // Only delta and repeat candidates are left waiting.
  std::shared_ptr<Buffer> reference;  // for the candidates at i
  bool known = true;
  size_t first = n;
  std::shared_ptr<Buffer> first_reference;
  for (size_t i = 0; i < n; ++i) {
    const Candidate& c = *candidates[i];
    if (c.type == PictureType::kIntra) {
      if (c.progress != Progress::kDone) {
        known = false;
      } else if (c.result.ok()) {
        reference = c.reference;
        known = true;
      }
      continue;
    }
    if (c.progress != Progress::kWaiting || !known) continue;
    const Buffer* planes = reference ? reference.get() : true_reference.get();
    if (planes != nullptr && planes == last) return Take(i, worker, reference, job);
    if (first == n) {
      first = i;
      first_reference = reference;
    }
  }
  return first < n && Take(first, worker, first_reference, job);
}

bool ParallelDecoder::State::Take(size_t i, size_t worker, std::shared_ptr<Buffer> reference, Job& job) {
  const std::shared_ptr<Candidate>& c = candidates[i];
  if (c->type == PictureType::kIntra) {
    reference = NewReference();
  } else if (!reference) {
    reference = ExpectedReference();
  }
  c->progress = Progress::kDecoding;
  job = {c, NewFrame(worker), std::move(reference)};
  return true;
}

// The planes the picture at the caller's position predicts from: a Decoder's
// planes start as zeros, so a stream may begin with delta pictures. Null
// when memory ran out.
std::shared_ptr<Buffer> ParallelDecoder::State::ExpectedReference() {
  if (true_reference) return true_reference;
  if (!zero_reference) {
    auto zeros = std::make_shared<Buffer>();
    if (zeros->Allocate(geometry.luma_size() + 2 * geometry.chroma_size(), true)) zero_reference = zeros;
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
  auto frame = std::make_unique<Frame>();
  if (!frame->planes.Allocate(geometry.luma_size() + 2 * geometry.chroma_size()) ||
      !frame->image.Allocate(OutputSize(geometry, options.output))) {
    return nullptr;
  }
  frame->owner = owner;
  return frame;
}

// Reference planes that no candidate, handed-out picture or the caller holds
// any more are free again. Null when memory ran out.
std::shared_ptr<Buffer> ParallelDecoder::State::NewReference() {
  for (const std::shared_ptr<Buffer>& r : references) {
    if (r.use_count() == 1) return r;
  }
  auto r = std::make_shared<Buffer>();
  if (!r->Allocate(geometry.luma_size() + 2 * geometry.chroma_size())) return nullptr;
  references.push_back(r);
  return r;
}

// An intra picture fills its reference planes (kind A1 decodes into them,
// A3 and A0 copy the decoded picture there); the others only read them, so
// any number of workers share them.
//
// Kinds A3 and A0 decode an intra picture into `intra_planes`, the same
// planes for every intra picture the thread decodes, so its stores mostly
// hit the caches; the decoder's copy into the reference planes then writes
// whole lines in order. Decoding straight into reference planes, which no
// cache holds by the time they are reused, measured 10-20 % slower per intra
// picture with eight threads busy.
DecodeResult ParallelDecoder::State::DecodeJob(Decoder& decoder, const Job& job,
                                               const Buffer& intra_planes) const {
  if (!job.frame || !job.reference) return Refusal(Reason::kBufferTooSmall, geometry);
  const bool own_planes = job.candidate->type == PictureType::kIntra && intra_planes.memory != nullptr;
  const Buffer& current = own_planes ? intra_planes : job.frame->planes;
  return decoder.Decode(stream.subspan(job.candidate->offset), options, current.Planes(geometry),
                        job.reference->Planes(geometry), job.frame->image.Bytes());
}

void ParallelDecoder::State::FinishJob(Job& job, const DecodeResult& result) {
  Candidate& c = *job.candidate;
  c.progress = Progress::kDone;
  c.result = result;
  c.frame = std::move(job.frame);
  c.reference = std::move(job.reference);
  // A failed intra picture's planes are nobody's reference.
  if (c.type == PictureType::kIntra && !result.ok()) c.reference.reset();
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
      auto c = std::make_shared<Candidate>();
      c->offset = found;
      c->type = ReadPictureHeader(stream.subspan(found)).header.type;
      candidates.push_back(std::move(c));
      WakeIdleWorkers();
    }
  }
  if (caller_waits) picture_ready.notify_one();
}

void ParallelDecoder::State::GiveBack(Candidate& c) {
  if (c.frame) spare_frames[c.frame->owner].push_back(std::move(c.frame));
  c.reference.reset();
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
  auto c = std::make_shared<Candidate>();
  c->offset = position;
  c->type = info.header.type;
  Job job{c, NewFrame(spare_frames.size() - 1), nullptr};
  job.reference = info.status == Status::kDecoded && c->type == PictureType::kIntra ? NewReference()
                                                                                    : ExpectedReference();
  lock.unlock();
  const DecodeResult result = DecodeJob(*own, job, Buffer{});
  lock.lock();
  c->progress = Progress::kDone;
  c->result = result;
  c->frame = std::move(job.frame);
  c->reference = std::move(job.reference);
  if (!result.ok()) {
    GiveBack(*c);
    return EndAt(ParallelStop::kNotDecoded, result);
  }
  HandOut(c, picture);
  return true;
}

// The picture's frame and reference planes stay with it until the next call.
void ParallelDecoder::State::HandOut(const std::shared_ptr<Candidate>& c, ParallelPicture& picture) {
  handed = c;
  if (!candidates.empty() && candidates.front() == c) candidates.pop_front();
  const PictureHeader& h = c->result.header;
  if (c->type == PictureType::kIntra) {
    true_reference = c->reference;
    restart_index = end.pictures;
    restart_offset = c->offset;
  }
  picture.index = end.pictures++;
  picture.offset = c->offset;
  picture.result = c->result;
  picture.shown = ShowsReference(h) ? c->reference->View(h) : c->frame->planes.View(h);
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
