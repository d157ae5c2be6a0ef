#include "zelk/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk {
namespace {

// Decoded pictures held ahead of the caller, per worker thread: up to 32
// (a little more than one run of 25 each, so every worker can finish its run
// while the caller still reads an earlier one), fewer for large pictures.
constexpr size_t kBytesAheadPerThread = size_t{64} << 20;
constexpr size_t kMostPicturesPerThread = 32;
constexpr size_t kLeastPicturesPerThread = 2;
// Runs started ahead of the one the caller reads, per worker thread: runs
// may be a few pictures short (a scene change brings an intra picture), and
// a worker that finds no run to start idles.
constexpr size_t kRunsAheadPerThread = 8;
// Pictures the run the caller reads may hold unread, whatever the others hold.
constexpr size_t kFrontRunAhead = 8;
// More workers than this only hold more memory.
constexpr size_t kMostThreads = 256;

bool ShowsReference(const PictureHeader& h) {
  return h.type == PictureType::kRepeat || (h.type == PictureType::kIntra && h.kind == StreamKind::kA1);
}

bool SameGeometry(const PictureHeader& a, const PictureHeader& b) {
  return a.kind == b.kind && a.width == b.width && a.height == b.height;
}

DecodeResult Refusal(Reason reason, const PictureHeader& header) {
  DecodeResult r;
  r.reason = reason;
  r.header = header;
  return r;
}

// Offsets where a run may start: 0, then every byte position after it that
// holds an intra picture header of the stream's kind and size. Real intra
// pictures are all among them; the others lie inside some picture's data.
std::vector<size_t> FindRunStarts(std::span<const uint8_t> stream, const PictureHeader& geometry) {
  std::vector<size_t> starts{0};
  const uint8_t kind = static_cast<uint8_t>(geometry.kind);
  const uint8_t intra = static_cast<uint8_t>(PictureType::kIntra);
  const uint8_t* data = stream.data();
  const size_t n = stream.size();
  for (size_t p = 1; p + 3 < n; ++p) {
    const void* hit = std::memchr(data + p, kind, n - 3 - p);
    if (!hit) break;
    p = size_t(static_cast<const uint8_t*>(hit) - data);
    if (data[p + 1] != kind || data[p + 2] != kind || data[p + 3] != intra) continue;
    const HeaderInfo info = ReadPictureHeader(stream.subspan(p));
    if (info.status == Status::kDecoded && SameGeometry(info.header, geometry)) starts.push_back(p);
  }
  return starts;
}

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// A plane set and an output image, for one picture.
struct Frame {
  std::unique_ptr<uint8_t, FreeDeleter> memory;
  size_t planes_size = 0;
  size_t output_size = 0;

  // Left unfilled: the decoder writes every byte it hands out.
  bool Allocate(const PictureHeader& h, OutputFormat format) {
    planes_size = h.luma_size() + 2 * h.chroma_size();
    output_size = OutputSize(h, format);
    memory.reset(static_cast<uint8_t*>(std::malloc(std::max<size_t>(planes_size + output_size, 1))));
    return memory != nullptr;
  }
  std::span<uint8_t> Output() { return {memory.get() + planes_size, output_size}; }
  PlaneBuffers Planes(const PictureHeader& h) {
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

struct DecodedPicture {
  size_t offset = 0;
  DecodeResult result;
  std::unique_ptr<Frame> frame;
};

enum class RunEnd : uint8_t { kRunning, kNextRun, kEndOfStream, kNotDecoded, kOtherSize };

// The pictures one worker decodes from one possible run start, up to the next
// run start it lands on exactly.
struct Run {
  size_t start = 0;
  std::unique_ptr<Frame> reference;    // the run's reference picture
  std::deque<DecodedPicture> pictures;  // decoded, not yet handed out
  RunEnd end = RunEnd::kRunning;
  size_t end_offset = 0;
  DecodeResult end_result;
  bool cancelled = false;  // it starts inside a picture: thrown away
};

}  // namespace

struct ParallelDecoder::State {
  std::span<const uint8_t> stream;
  DecodeOptions options;
  Settings settings;
  PictureHeader geometry;
  std::vector<size_t> starts;
  size_t held_limit = 0;
  size_t runs_ahead = 0;

  // Shared with the workers, under `mutex`.
  std::mutex mutex;
  std::condition_variable work_changed;   // workers wait on it
  // The caller waits on it, for the run at `front` only.
  std::condition_variable picture_ready;
  std::map<size_t, std::shared_ptr<Run>> runs;  // by index into `starts`
  size_t next_run = 0;  // next index into `starts` a worker takes
  size_t front = 0;     // the run the caller reads or looks at next
  size_t held = 0;      // decoded pictures not yet given back
  size_t waiting_for_room = 0;  // workers in WaitForRoom
  std::vector<std::unique_ptr<Frame>> spare;             // with output room
  std::vector<std::unique_ptr<Frame>> spare_references;  // planes only
  bool stopping = false;

  // The caller's side.
  std::shared_ptr<Run> reading;  // the accepted run being handed out
  size_t reading_first_index = 0;
  DecodedPicture handed;
  size_t position = 0;  // where the next picture starts
  ParallelEnd end;
  bool ended = false;

  std::vector<std::thread> workers;

  void Start(int threads);
  void Stop();
  void Work();
  void DecodeRun(Decoder& decoder, size_t k, Run& run);
  std::unique_ptr<Frame> NewFrame(std::unique_lock<std::mutex>& lock, bool with_output = true);
  void GiveBack(std::unique_ptr<Frame> frame) {
    if (frame) (frame->output_size > 0 ? spare : spare_references).push_back(std::move(frame));
  }
  bool WaitForRoom(size_t k, Run& run, std::unique_lock<std::mutex>& lock);
  bool IsRunStart(size_t offset, size_t after) const;
  void Cancel(size_t k);
  bool NextPicture(ParallelPicture& picture);
  void HandOut(ParallelPicture& picture);
  void EndAt(const Run& run);
};

void ParallelDecoder::State::Start(int threads) {
  const size_t n = std::min(kMostThreads, threads > 0 ? size_t(threads)
                                                     : std::max(1u, std::thread::hardware_concurrency()));
  const size_t frame_bytes =
      geometry.luma_size() + 2 * geometry.chroma_size() + OutputSize(geometry, options.output);
  held_limit = n * std::clamp(kBytesAheadPerThread / frame_bytes, kLeastPicturesPerThread,
                              kMostPicturesPerThread);
  runs_ahead = n * kRunsAheadPerThread;
  starts = FindRunStarts(stream, geometry);
  for (size_t i = 0; i < n; ++i) workers.emplace_back([this] { Work(); });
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

void ParallelDecoder::State::Work() {
  Decoder decoder(settings);
  std::unique_lock lock(mutex);
  while (true) {
    work_changed.wait(lock, [&] {
      return stopping || (next_run < starts.size() && next_run < front + runs_ahead);
    });
    if (stopping) return;
    const size_t k = next_run++;
    auto run = std::make_shared<Run>();
    run->start = starts[k];
    runs[k] = run;
    const bool awaited = k == front;
    lock.unlock();
    if (awaited) picture_ready.notify_all();
    DecodeRun(decoder, k, *run);
    lock.lock();
  }
}

// Frames are kept for reuse: a fresh allocation of this size costs page
// faults on every first touch. Null when memory ran out.
std::unique_ptr<Frame> ParallelDecoder::State::NewFrame(std::unique_lock<std::mutex>& lock,
                                                       bool with_output) {
  const OutputFormat format = with_output ? options.output : OutputFormat::kNone;
  std::vector<std::unique_ptr<Frame>>& pool =
      OutputSize(geometry, format) > 0 ? spare : spare_references;
  if (!pool.empty()) {
    std::unique_ptr<Frame> frame = std::move(pool.back());
    pool.pop_back();
    return frame;
  }
  lock.unlock();
  auto frame = std::make_unique<Frame>();
  if (!frame->Allocate(geometry, format)) frame.reset();
  lock.lock();
  return frame;
}

// The run the caller reads may always go on a little; the others wait while
// the decoded pictures reach the limit. Takes a place among them.
bool ParallelDecoder::State::WaitForRoom(size_t k, Run& run, std::unique_lock<std::mutex>& lock) {
  ++waiting_for_room;
  work_changed.wait(lock, [&] {
    return stopping || run.cancelled ||
           (k == front ? run.pictures.size() < kFrontRunAhead : held < held_limit);
  });
  --waiting_for_room;
  if (stopping || run.cancelled) return false;
  ++held;
  return true;
}

bool ParallelDecoder::State::IsRunStart(size_t offset, size_t after) const {
  const auto from = starts.begin() + std::ptrdiff_t(after) + 1;
  const auto it = std::lower_bound(from, starts.end(), offset);
  return it != starts.end() && *it == offset;
}

// Decodes picture after picture from the run's start until the stream ends,
// a picture fails or names another size, or the next picture starts where
// another run starts.
void ParallelDecoder::State::DecodeRun(Decoder& decoder, size_t k, Run& run) {
  std::unique_lock lock(mutex);
  run.reference = NewFrame(lock, false);
  lock.unlock();
  // Only the stream's first picture may predict from planes no intra picture
  // wrote; a decoder's planes start as zeros.
  if (k == 0 && run.reference) std::fill_n(run.reference->memory.get(), run.reference->planes_size, uint8_t{0});
  size_t position = run.start;
  RunEnd how = RunEnd::kRunning;
  DecodeResult failure;
  while (how == RunEnd::kRunning) {
    const std::span<const uint8_t> rest = stream.subspan(position);
    if (position == stream.size()) {
      how = RunEnd::kEndOfStream;
    } else if (position != run.start && IsRunStart(position, k)) {
      how = RunEnd::kNextRun;
    } else if (const HeaderInfo info = ReadPictureHeader(rest);
               info.status == Status::kDecoded && !SameGeometry(info.header, geometry)) {
      failure = Refusal(Reason::kNone, info.header);
      how = RunEnd::kOtherSize;
    } else {
      lock.lock();
      if (!WaitForRoom(k, run, lock)) break;
      DecodedPicture picture{position, {}, NewFrame(lock)};
      lock.unlock();
      if (picture.frame && run.reference) {
        picture.result = decoder.Decode(rest, options, picture.frame->Planes(geometry),
                                        run.reference->Planes(geometry), picture.frame->Output());
      } else {
        picture.result = Refusal(Reason::kBufferTooSmall, geometry);
      }
      lock.lock();
      if (!picture.result.ok() || stopping || run.cancelled) {
        GiveBack(std::move(picture.frame));
        --held;
        failure = picture.result;
        how = RunEnd::kNotDecoded;
        break;
      }
      position += picture.result.bytes;
      run.pictures.push_back(std::move(picture));
      const bool awaited = k == front;
      lock.unlock();
      if (awaited) picture_ready.notify_all();
    }
  }
  if (!lock.owns_lock()) lock.lock();
  if (run.cancelled || stopping) {
    GiveBack(std::move(run.reference));
    return;
  }
  run.end = how;
  run.end_offset = position;
  run.end_result = failure;
  const bool awaited = k == front;
  lock.unlock();
  if (awaited) picture_ready.notify_all();
}

// Throws away a run that starts inside an accepted picture.
void ParallelDecoder::State::Cancel(size_t k) {
  const std::shared_ptr<Run> run = runs[k];
  runs.erase(k);
  run->cancelled = true;
  held -= run->pictures.size();
  for (DecodedPicture& p : run->pictures) GiveBack(std::move(p.frame));
  run->pictures.clear();
  // A worker still decoding it gives its reference back when it notices.
  if (run->end != RunEnd::kRunning) GiveBack(std::move(run->reference));
}

void ParallelDecoder::State::HandOut(ParallelPicture& picture) {
  handed = std::move(reading->pictures.front());
  reading->pictures.pop_front();
  const PictureHeader& h = handed.result.header;
  picture.index = end.pictures++;
  picture.offset = handed.offset;
  picture.result = handed.result;
  picture.shown = ShowsReference(h) ? reading->reference->View(h) : handed.frame->View(h);
  picture.output = handed.frame->Output();
  picture.restart_index = reading_first_index;
  picture.restart_offset = reading->start;
  position = handed.offset + handed.result.bytes;
  end.offset = position;
}

void ParallelDecoder::State::EndAt(const Run& run) {
  ended = true;
  end.offset = run.end_offset;
  end.result = run.end_result;
  end.stop = run.end == RunEnd::kEndOfStream ? ParallelStop::kEndOfStream
             : run.end == RunEnd::kNotDecoded ? ParallelStop::kNotDecoded
                                              : ParallelStop::kOtherSize;
}

bool ParallelDecoder::State::NextPicture(ParallelPicture& picture) {
  std::unique_lock lock(mutex);
  if (handed.frame) {
    GiveBack(std::move(handed.frame));
    --held;
  }
  while (!ended) {
    if (!reading) {
      picture_ready.wait(lock, [&] { return runs.contains(front); });
      if (runs[front]->start < position) {
        Cancel(front++);
        work_changed.notify_all();
        continue;
      }
      reading = runs[front];
      reading_first_index = end.pictures;
    }
    if (!reading->pictures.empty()) {
      HandOut(picture);
      const bool wake = waiting_for_room > 0;
      lock.unlock();
      if (wake) work_changed.notify_all();
      return true;
    }
    if (reading->end == RunEnd::kRunning) {
      picture_ready.wait(lock);
    } else if (reading->end == RunEnd::kNextRun) {
      GiveBack(std::move(reading->reference));
      reading.reset();
      runs.erase(front++);
      work_changed.notify_all();
    } else {
      EndAt(*reading);
    }
  }
  return false;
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
