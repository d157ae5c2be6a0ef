#include "zelk/parallel.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zelk {
namespace {

// Decoded pictures held ahead of the caller, per worker thread: up to 32
// (a little more than one run of 25 each, so every worker can finish its run
// while the caller still reads an earlier one), fewer for large pictures.
constexpr size_t kBytesAheadPerThread = size_t{32} << 20;
constexpr size_t kMostPicturesPerThread = 32;
constexpr size_t kLeastPicturesPerThread = 2;
// Runs started ahead of the one the caller reads, per worker thread: runs
// may be a few pictures short (a scene change brings an intra picture), and
// a worker that finds no run to start idles.
constexpr size_t kRunsAheadPerThread = 8;
// Pictures the run the caller reads may hold unread, whatever the others hold.
constexpr size_t kFrontRunAhead = 8;
// Output images made ahead of the caller, per worker thread, beside the one
// handed out. Each is written shortly before the caller takes it, so the few
// of them stay in cache while the held pictures keep planes only. The run
// the caller reads gets its images as it decodes, whatever the limit.
constexpr size_t kImagesAheadPerThread = 1;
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

// Whether the bytes at `p` hold an intra picture header of the stream's kind
// and size. Real intra pictures all do; other such places lie inside some
// picture's data.
bool HoldsRunStart(std::span<const uint8_t> stream, size_t p, const PictureHeader& geometry) {
  const uint8_t kind = static_cast<uint8_t>(geometry.kind);
  if (p + 3 >= stream.size() || stream[p] != kind || stream[p + 1] != kind || stream[p + 2] != kind ||
      stream[p + 3] != static_cast<uint8_t>(PictureType::kIntra)) {
    return false;
  }
  const HeaderInfo info = ReadPictureHeader(stream.subspan(p));
  return info.status == Status::kDecoded && SameGeometry(info.header, geometry);
}

// The first place after `from` that holds a run start, or the stream's size.
// memchr finds the marker bytes' candidates, so a scan costs little.
size_t NextRunStart(std::span<const uint8_t> stream, size_t from, const PictureHeader& geometry) {
  const uint8_t kind = static_cast<uint8_t>(geometry.kind);
  const uint8_t* data = stream.data();
  const size_t n = stream.size();
  for (size_t p = from + 1; p + 3 < n; ++p) {
    const void* hit = std::memchr(data + p, kind, n - 3 - p);
    if (!hit) break;
    p = size_t(static_cast<const uint8_t*>(hit) - data);
    if (HoldsRunStart(stream, p, geometry)) return p;
  }
  return n;
}

// The output image of a decoded picture, made from the planes it shows by a
// Decoder: a repeat picture with the same header fields converts (and marks)
// its reference planes and reads and writes nothing else, so the bytes are
// the ones the picture's own decoding writes.
bool ConvertShown(Decoder& decoder, std::span<const uint8_t> picture, const DecodeOptions& options,
                  const PlaneBuffers& shown, std::span<uint8_t> image) {
  std::array<uint8_t, 12> repeat{};  // the longest header and its first bit-data byte
  const size_t header_bytes = ReadPictureHeader(picture).header.bit_data_offset();
  std::copy_n(picture.begin(), header_bytes, repeat.begin());
  repeat[3] = static_cast<uint8_t>(PictureType::kRepeat);
  return decoder.Decode(std::span(repeat).first(header_bytes + 1), options, shown, shown, image).ok();
}

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// Bytes for one plane set or one output image.
struct Buffer {
  std::unique_ptr<uint8_t, FreeDeleter> memory;
  size_t size = 0;
  size_t owner = 0;  // the worker whose pool a plane set goes back to

  // Left unfilled: the decoder writes every byte it hands out.
  bool Allocate(size_t bytes) {
    size = bytes;
    memory.reset(static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 1))));
    return memory != nullptr;
  }
  std::span<uint8_t> Bytes() { return {memory.get(), size}; }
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

enum class Readiness : uint8_t {
  kWithoutImage,  // decoded; its output image is still to be made
  kConverting,    // a thread makes its output image
  kReady,         // may be handed out
};

struct DecodedPicture {
  size_t offset = 0;
  DecodeResult result;
  std::unique_ptr<Buffer> planes;
  std::unique_ptr<Buffer> image;  // null for OutputFormat::kNone
  Readiness readiness = Readiness::kReady;
};

enum class RunEnd : uint8_t { kRunning, kNextRun, kEndOfStream, kNotDecoded, kOtherSize };

// The pictures one worker decodes from one possible run start, up to the next
// run start it lands on exactly.
struct Run {
  size_t index = 0;  // into the run starts
  size_t start = 0;
  std::unique_ptr<Buffer> reference;   // the run's reference picture
  // Decoded, not yet handed out. Elements stay in place while a thread
  // converts one of them (a deque keeps them on push_back and pop_front).
  std::deque<DecodedPicture> pictures;
  RunEnd end = RunEnd::kRunning;
  size_t end_offset = 0;
  DecodeResult end_result;
  bool cancelled = false;  // it starts inside a picture: thrown away
  size_t converting = 0;   // threads reading its planes for an output image
};

struct Conversion {
  std::shared_ptr<Run> run;
  DecodedPicture* picture = nullptr;
};

}  // namespace

struct ParallelDecoder::State {
  std::span<const uint8_t> stream;
  DecodeOptions options;
  DecodeOptions planes_only;  // what the workers decode with
  Settings settings;
  PictureHeader geometry;
  size_t held_limit = 0;
  size_t runs_ahead = 0;
  size_t images_limit = 0;  // for images made ahead

  // Shared with the workers, under `mutex`.
  std::mutex mutex;
  std::condition_variable work_changed;   // workers wait on it
  // The caller waits on it, for the run at `front` only.
  std::condition_variable picture_ready;
  std::vector<size_t> starts{0};  // run starts found so far, in stream order
  bool all_starts_found = false;
  std::map<size_t, std::shared_ptr<Run>> runs;  // by index into `starts`
  size_t next_run = 0;  // next index into `starts` a worker takes
  size_t front = 0;     // the run the caller reads or looks at next
  size_t held = 0;      // decoded pictures not yet given back
  size_t images_out = 0;  // output images not in `spare_images`
  size_t idle = 0;          // workers waiting on work_changed
  // Plane sets per worker, the last given back on top: a worker mostly
  // writes planes it wrote before, still in its core's caches.
  std::vector<std::vector<std::unique_ptr<Buffer>>> spare_planes;
  std::vector<std::unique_ptr<Buffer>> spare_images;
  bool stopping = false;

  // The caller's side.
  std::shared_ptr<Run> reading;  // the accepted run being handed out
  size_t reading_first_index = 0;
  DecodedPicture handed;
  size_t position = 0;  // where the next picture starts
  ParallelEnd end;
  bool ended = false;
  std::optional<Decoder> converter;  // for output images the workers did not make

  std::vector<std::thread> workers;

  bool converts() const { return options.output != OutputFormat::kNone; }
  void Start(int threads);
  void Stop();
  void Work(size_t worker);
  bool FindStart(size_t k);
  bool CanStartRun() { return next_run < front + runs_ahead && FindStart(next_run); }
  void DecodeRun(Decoder& decoder, size_t worker, Run& run);
  bool DecodePicture(Decoder& decoder, size_t worker, Run& run, size_t position,
                     std::unique_lock<std::mutex>& lock, DecodeResult& failure);
  std::unique_ptr<Buffer> NewPlanes(std::unique_lock<std::mutex>& lock, size_t worker);
  std::unique_ptr<Buffer> NewImage(std::unique_lock<std::mutex>& lock);
  void GiveBack(DecodedPicture& picture);
  void GiveBackReference(Run& run);
  bool WaitForRoom(Decoder& decoder, size_t k, Run& run, std::unique_lock<std::mutex>& lock);
  std::optional<Conversion> NextConversion();
  bool SoonHandedOut(const Run& run) const;
  bool MakeImage(Decoder& decoder, const Conversion& c, std::unique_lock<std::mutex>& lock);
  bool ConvertAhead(Decoder& decoder, std::unique_lock<std::mutex>& lock);
  void WakeIdleWorkers() {
    if (idle > 0) work_changed.notify_all();
  }
  void Cancel(size_t k);
  bool NextPicture(ParallelPicture& picture);
  void HandOut(ParallelPicture& picture);
  void EndAt(const Run& run);
};

void ParallelDecoder::State::Start(int threads) {
  const size_t n = std::min(kMostThreads, threads > 0 ? size_t(threads)
                                                     : std::max(1u, std::thread::hardware_concurrency()));
  const size_t planes_bytes = geometry.luma_size() + 2 * geometry.chroma_size();
  held_limit = n * std::clamp(kBytesAheadPerThread / planes_bytes, kLeastPicturesPerThread,
                              kMostPicturesPerThread);
  runs_ahead = n * kRunsAheadPerThread;
  images_limit = n * kImagesAheadPerThread + 1;  // and the one handed out
  planes_only = options;
  planes_only.output = OutputFormat::kNone;
  if (converts()) converter.emplace(settings);
  spare_planes.resize(n);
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

// Run starts are found as workers need them, so the first ones start at
// once, whatever the stream's length.
bool ParallelDecoder::State::FindStart(size_t k) {
  while (k >= starts.size() && !all_starts_found) {
    const size_t next = NextRunStart(stream, starts.back(), geometry);
    if (next == stream.size()) {
      all_starts_found = true;
    } else {
      starts.push_back(next);
    }
  }
  return k < starts.size();
}

// Output images come first: they are what the caller waits for.
void ParallelDecoder::State::Work(size_t worker) {
  Decoder decoder(settings);
  std::unique_lock lock(mutex);
  while (!stopping) {
    if (ConvertAhead(decoder, lock)) continue;
    if (!CanStartRun()) {
      ++idle;
      work_changed.wait(lock, [&] { return stopping || CanStartRun() || NextConversion(); });
      --idle;
      continue;
    }
    auto run = std::make_shared<Run>();
    run->index = next_run++;
    run->start = starts[run->index];
    runs[run->index] = run;
    const bool awaited = run->index == front;
    lock.unlock();
    if (awaited) picture_ready.notify_all();
    DecodeRun(decoder, worker, *run);
    lock.lock();
  }
}

// Plane sets are kept for reuse: a fresh allocation of this size costs page
// faults on every first touch, and planes written long ago, or on another
// core, cost cache misses. A worker takes its own last one first, then any.
// Null when memory ran out.
std::unique_ptr<Buffer> ParallelDecoder::State::NewPlanes(std::unique_lock<std::mutex>& lock,
                                                          size_t worker) {
  std::vector<std::unique_ptr<Buffer>>* pool = &spare_planes[worker];
  for (size_t i = 1; pool->empty() && i < spare_planes.size(); ++i) {
    pool = &spare_planes[(worker + i) % spare_planes.size()];
  }
  if (!pool->empty()) {
    std::unique_ptr<Buffer> planes = std::move(pool->back());
    pool->pop_back();
    planes->owner = worker;
    return planes;
  }
  lock.unlock();
  auto planes = std::make_unique<Buffer>();
  if (!planes->Allocate(geometry.luma_size() + 2 * geometry.chroma_size())) planes.reset();
  lock.lock();
  if (planes) planes->owner = worker;
  return planes;
}

std::unique_ptr<Buffer> ParallelDecoder::State::NewImage(std::unique_lock<std::mutex>& lock) {
  std::unique_ptr<Buffer> image;
  if (!spare_images.empty()) {
    image = std::move(spare_images.back());
    spare_images.pop_back();
  } else {
    lock.unlock();
    image = std::make_unique<Buffer>();
    if (!image->Allocate(OutputSize(geometry, options.output))) image.reset();
    lock.lock();
  }
  if (image) ++images_out;
  return image;
}

// Ends the picture's place among the held ones.
void ParallelDecoder::State::GiveBack(DecodedPicture& picture) {
  --held;
  if (picture.planes) {
    const size_t owner = picture.planes->owner;
    spare_planes[owner].push_back(std::move(picture.planes));
  }
  if (picture.image) {
    spare_images.push_back(std::move(picture.image));
    --images_out;
  }
}

void ParallelDecoder::State::GiveBackReference(Run& run) {
  if (run.reference) spare_planes[run.reference->owner].push_back(std::move(run.reference));
}

// The run the caller reads may always go on a little; the others wait while
// the decoded pictures reach the limit, making output images meanwhile.
// Takes a place among them.
bool ParallelDecoder::State::WaitForRoom(Decoder& decoder, size_t k, Run& run,
                                         std::unique_lock<std::mutex>& lock) {
  const auto room = [&] {
    return stopping || run.cancelled ||
           (k == front ? run.pictures.size() < kFrontRunAhead : held < held_limit);
  };
  while (!room()) {
    if (ConvertAhead(decoder, lock)) continue;
    ++idle;
    work_changed.wait(lock, [&] { return room() || NextConversion(); });
    --idle;
  }
  if (stopping || run.cancelled) return false;
  ++held;
  return true;
}

// The first picture in hand-out order that waits for its output image, among
// the next few the caller takes, while few images are made ahead.
std::optional<Conversion> ParallelDecoder::State::NextConversion() {
  if (!converts() || images_out >= images_limit) return std::nullopt;
  size_t seen = 0;
  for (auto it = runs.lower_bound(front); it != runs.end() && seen < images_limit; ++it) {
    Run& run = *it->second;
    if (run.start < position && it->second != reading) continue;  // to be thrown away
    for (DecodedPicture& p : run.pictures) {
      if (p.readiness == Readiness::kWithoutImage) return Conversion{it->second, &p};
      if (++seen == images_limit) break;
    }
  }
  return std::nullopt;
}

// Whether a picture decoded now for `run` is among the next few the caller
// takes, as far as the pictures decoded so far tell, with room for its image.
bool ParallelDecoder::State::SoonHandedOut(const Run& run) const {
  if (images_out >= images_limit) return false;
  size_t before = 0;
  for (auto it = runs.lower_bound(front); it != runs.end() && it->first <= run.index; ++it) {
    before += it->second->pictures.size();
  }
  return before + 1 < images_limit;
}

// Converts outside the lock; the picture, its run's reference planes and the
// run itself stay while `converting` counts the conversion.
bool ParallelDecoder::State::MakeImage(Decoder& decoder, const Conversion& c,
                                       std::unique_lock<std::mutex>& lock) {
  Run& run = *c.run;
  DecodedPicture& p = *c.picture;
  p.readiness = Readiness::kConverting;
  ++run.converting;
  p.image = NewImage(lock);
  lock.unlock();
  const PictureHeader& h = p.result.header;
  Buffer& shown = ShowsReference(h) ? *run.reference : *p.planes;
  const bool made = p.image && ConvertShown(decoder, stream.subspan(p.offset), options,
                                             shown.Planes(geometry), p.image->Bytes());
  lock.lock();
  --run.converting;
  p.readiness = Readiness::kReady;
  if (!made) p.result = Refusal(Reason::kBufferTooSmall, h);
  if (run.cancelled) {
    GiveBack(p);
    if (run.end != RunEnd::kRunning && run.converting == 0) GiveBackReference(run);
    return true;
  }
  if (run.index == front) picture_ready.notify_all();
  return true;
}

bool ParallelDecoder::State::ConvertAhead(Decoder& decoder, std::unique_lock<std::mutex>& lock) {
  const std::optional<Conversion> c = NextConversion();
  return c && MakeImage(decoder, *c, lock);
}

// Decodes picture after picture from the run's start until the stream ends,
// a picture fails or names another size, or the next picture starts where
// another run may start.
void ParallelDecoder::State::DecodeRun(Decoder& decoder, size_t worker, Run& run) {
  std::unique_lock lock(mutex);
  run.reference = NewPlanes(lock, worker);
  lock.unlock();
  // Only the stream's first picture may predict from planes no intra picture
  // wrote; a decoder's planes start as zeros.
  if (run.index == 0 && run.reference) std::ranges::fill(run.reference->Bytes(), uint8_t{0});
  size_t position = run.start;
  RunEnd how = RunEnd::kRunning;
  DecodeResult failure;
  while (how == RunEnd::kRunning) {
    const std::span<const uint8_t> rest = stream.subspan(position);
    if (position == stream.size()) {
      how = RunEnd::kEndOfStream;
    } else if (position != run.start && HoldsRunStart(stream, position, geometry)) {
      how = RunEnd::kNextRun;
    } else if (const HeaderInfo info = ReadPictureHeader(rest);
               info.status == Status::kDecoded && !SameGeometry(info.header, geometry)) {
      failure = Refusal(Reason::kNone, info.header);
      how = RunEnd::kOtherSize;
    } else if (!DecodePicture(decoder, worker, run, position, lock, failure)) {
      how = RunEnd::kNotDecoded;
    } else {
      position += run.pictures.back().result.bytes;
      const bool awaited = run.index == front;
      lock.unlock();
      if (awaited) picture_ready.notify_all();
    }
  }
  if (!lock.owns_lock()) lock.lock();
  if (run.cancelled || stopping) {
    run.end = how == RunEnd::kRunning ? RunEnd::kNotDecoded : how;
    if (run.converting == 0) GiveBackReference(run);
    return;
  }
  run.end = how;
  run.end_offset = position;
  run.end_result = failure;
  const bool awaited = run.index == front;
  lock.unlock();
  if (awaited) picture_ready.notify_all();
}

// Decodes the picture at `position` into planes of its own and, when the
// caller reads this run or takes the picture soon, makes its output image at
// once while the planes are in cache. Returns with the lock held; false when
// the picture is not decoded or the run is over.
bool ParallelDecoder::State::DecodePicture(Decoder& decoder, size_t worker, Run& run, size_t position,
                                           std::unique_lock<std::mutex>& lock, DecodeResult& failure) {
  const std::span<const uint8_t> rest = stream.subspan(position);
  lock.lock();
  if (!WaitForRoom(decoder, run.index, run, lock)) return false;
  DecodedPicture picture{position, {}, NewPlanes(lock, worker), nullptr, Readiness::kReady};
  const bool image_now = converts() && (run.index == front || SoonHandedOut(run));
  if (image_now) picture.image = NewImage(lock);
  lock.unlock();
  const HeaderInfo info = ReadPictureHeader(rest);
  if (info.status == Status::kDecoded && options.output == OutputFormat::kPacked &&
      info.header.output_layout > 1) {
    // Packed output refuses the picture before decoding anything.
    picture.result = Refusal(Reason::kOutputLayout, info.header);
  } else if (picture.planes && run.reference && (picture.image || !image_now)) {
    picture.result = decoder.Decode(rest, planes_only, picture.planes->Planes(geometry),
                                    run.reference->Planes(geometry), {});
    Buffer& shown = ShowsReference(picture.result.header) ? *run.reference : *picture.planes;
    if (picture.result.ok() && image_now &&
        !ConvertShown(decoder, rest, options, shown.Planes(geometry), picture.image->Bytes())) {
      picture.result = Refusal(Reason::kBufferTooSmall, geometry);
    }
  } else {
    picture.result = Refusal(Reason::kBufferTooSmall, geometry);
  }
  lock.lock();
  if (converts() && !image_now) picture.readiness = Readiness::kWithoutImage;
  if (!picture.result.ok() || stopping || run.cancelled) {
    failure = picture.result;
    GiveBack(picture);
    return false;
  }
  run.pictures.push_back(std::move(picture));
  if (!image_now) WakeIdleWorkers();
  return true;
}

// Throws away a run that starts inside an accepted picture.
void ParallelDecoder::State::Cancel(size_t k) {
  const std::shared_ptr<Run> run = runs[k];
  runs.erase(k);
  run->cancelled = true;
  for (DecodedPicture& p : run->pictures) {
    if (p.readiness != Readiness::kConverting) GiveBack(p);
  }
  // A worker still decoding or converting gives the reference back when done.
  if (run->end != RunEnd::kRunning && run->converting == 0) GiveBackReference(*run);
}

void ParallelDecoder::State::HandOut(ParallelPicture& picture) {
  handed = std::move(reading->pictures.front());
  reading->pictures.pop_front();
  const PictureHeader& h = handed.result.header;
  picture.index = end.pictures++;
  picture.offset = handed.offset;
  picture.result = handed.result;
  picture.shown = ShowsReference(h) ? reading->reference->View(h) : handed.planes->View(h);
  picture.output = handed.image ? handed.image->Bytes() : std::span<uint8_t>();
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
  if (handed.planes) GiveBack(handed);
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
      DecodedPicture& next = reading->pictures.front();
      if (next.readiness == Readiness::kWithoutImage) {
        // No worker got to it: the caller makes it rather than wait.
        MakeImage(*converter, {reading, &next}, lock);
      } else if (next.readiness == Readiness::kConverting) {
        picture_ready.wait(lock);
      } else if (!next.result.ok()) {
        // Only when memory for its output image ran out.
        reading->end = RunEnd::kNotDecoded;
        reading->end_offset = next.offset;
        reading->end_result = next.result;
        EndAt(*reading);
      } else {
        HandOut(picture);
        WakeIdleWorkers();
        return true;
      }
    } else if (reading->end == RunEnd::kRunning) {
      picture_ready.wait(lock);
    } else if (reading->end == RunEnd::kNextRun) {
      GiveBackReference(*reading);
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
