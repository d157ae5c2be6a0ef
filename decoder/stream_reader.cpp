#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "decoder/plane_set.h"
#include "decoder/stream_framing.h"
#include "decoder/thread_count.h"
#include "zelk/parallel.h"
#include "zelk/stream.h"

namespace zelk {
namespace {

// Bytes asked of a file or descriptor at a time: what a pipe holds.
constexpr size_t kReadChunk = 1 << 16;

// Packed output converts only layouts 0 (YUY2) and 1 (UYVY).
bool NamesPackedOrder(const PictureHeader& header) { return header.output_layout <= 1; }

struct Unmapper {
  size_t size = 0;
  void operator()(const uint8_t* p) const { munmap(const_cast<uint8_t*>(p), size); }
};

}  // namespace

// Hidden: the class is exported, and its members would be with it.
struct ZELK_HIDDEN StreamReader::State {
  // Three plane sets: the current and the reference picture, and a spare.
  // A picture is decoded with the spare in the role it rewrites, and the
  // roles move only once it has decoded, so a lost picture never touches the
  // set the last decoded picture showed, nor the reference it predicts from.
  // Kinds A3 and A0 intra pictures rewrite both roles (the reference gets a
  // copy of the current picture); they take the spare as current and, as
  // reference, whichever set is not shown, which they write only on success.
  static constexpr int kPlaneSets = 3;

  StreamOptions options;
  Decoder decoder;

  // The bytes: a whole stream (a span or a mapping), or, for an incremental
  // reader, those from `framing.base` on in `kept`.
  StreamBytes framing;
  bool incremental = false;
  std::vector<uint8_t> kept;
  std::unique_ptr<const uint8_t, Unmapper> mapping;
  int descriptor = -1;  // read as bytes are needed
  bool owns_descriptor = false;
  int read_error = 0;
  // Where the last kNeedMoreData left the stream's known end.
  std::optional<size_t> waited_at;

  PlaneSet planes[kPlaneSets];  // zeroed at first, as a Decoder's planes start
  bool prepared = false;
  int current = 0, reference = 1;
  bool shows_reference = false;
  std::vector<uint8_t> outputs[2];  // the last decoded one and a spare
  int output = 0;
  PictureHeader output_header;
  size_t position = 0;
  size_t index = 0;
  StreamSummary summary;
  std::optional<std::vector<StreamIndexEntry>> stream_index;

  // The threaded reader. Its offsets and indices count from `parallel_base`
  // (the picture SeekTo went to) on.
  std::unique_ptr<ParallelDecoder> parallel;
  ParallelPicture parallel_picture;  // the last picture taken from it
  bool from_parallel = false;        // it holds the last decoded picture
  size_t parallel_base_offset = 0, parallel_base_index = 0;
  size_t restart_index = 0;  // the last decoded picture's restart point
  size_t restart_offset = 0;

  explicit State(const StreamOptions& o) : options(o), decoder(o.settings) { framing.settings = o.settings; }

  std::span<const uint8_t> Whole() const { return framing.data; }
  void StartParallel();
  ReadStatus Next(StreamPicture& picture);
  ReadStatus NextRead(StreamPicture& picture);
  ReadStatus NextSerial(StreamPicture& picture);
  bool Prepare(const PictureHeader& header);
  DecodeResult Decode(const PictureHeader& header, std::span<const uint8_t> bytes, bool& new_output);
  void Count(const StreamPicture& picture);
  bool NextFromParallel(StreamPicture& picture);
  bool TakesAsDecoded(const ParallelPicture& p);
  void GoOnAlone();
  void Feed(std::span<const uint8_t> bytes);
  void DropPassedBytes();
  bool ReadMore();
  bool SeekTo(size_t target);
};

bool StreamReader::State::Prepare(const PictureHeader& header) {
  const size_t bytes = OutputSize(header, options.decode.output);
  outputs[0].assign(bytes, 0);
  outputs[1].assign(bytes, 0);
  output_header = header;
  current = 0;
  reference = 1;
  shows_reference = false;
  prepared = true;
  for (PlaneSet& set : planes) prepared = prepared && set.Allocate(header);
  return prepared;
}

// One worker is slower than the caller decoding alone: the default count
// where the machine has one core free, or pictures too small to keep two
// workers busy (as the header at the start says), decode on the caller's
// thread whatever the count asked for.
void StreamReader::State::StartParallel() {
  const int threads = options.threads == 0 ? int(FreeCoreThreads(ReadMachineLoad())) : options.threads;
  if (threads == 1) return;
  const std::span<const uint8_t> rest = Whole().subspan(parallel_base_offset);
  const HeaderInfo first = ReadPictureHeader(rest);
  if (first.status == Status::kDecoded && WorkersWorthIt(first.header) < 2) return;
  parallel = std::make_unique<ParallelDecoder>(rest, options.decode, threads, options.settings);
}

ReadStatus StreamReader::State::Next(StreamPicture& picture) {
  if (parallel && NextFromParallel(picture)) return ReadStatus::kPicture;
  return NextRead(picture);
}

// A reader of a descriptor reads until the picture settles.
ReadStatus StreamReader::State::NextRead(StreamPicture& picture) {
  for (;;) {
    const ReadStatus status = NextSerial(picture);
    if (status != ReadStatus::kNeedMoreData || descriptor < 0 || !ReadMore()) return status;
  }
}

ReadStatus StreamReader::State::NextSerial(StreamPicture& picture) {
  // An incremental reader that could not settle a picture tries again once
  // a quarter more of the bytes it holds have arrived: each try costs the
  // bytes held, so the tries of one picture cost a few times its bytes
  // however finely the stream is cut.
  if (incremental && !framing.finished && waited_at) {
    const size_t held = *waited_at - std::min(position, *waited_at);
    if (framing.end() < *waited_at + std::max<size_t>(1, held / 4)) {
      return ReadStatus::kNeedMoreData;
    }
  }
  waited_at.reset();
  bool new_output = false;
  const Measure decode = [&](const PictureHeader& header, std::span<const uint8_t> bytes) {
    return Decode(header, bytes, new_output);
  };
  for (;;) {
    const Framed f = FrameAt(framing, position, decode);
    switch (f.kind) {
      case Framed::Kind::kEnd: return ReadStatus::kEnd;
      case Framed::Kind::kNeedMoreData:
        waited_at = framing.end();
        return ReadStatus::kNeedMoreData;
      case Framed::Kind::kSkipped:
        // An incremental reader may meet one range in pieces.
        if (!summary.skipped.empty() && summary.skipped.back().offset + summary.skipped.back().bytes == position) {
          summary.skipped.back().bytes += f.bytes;
        } else {
          summary.skipped.push_back({position, f.bytes});
        }
        position += f.bytes;
        continue;
      case Framed::Kind::kPicture: break;
    }
    picture = f.picture;
    picture.index = index++;
    picture.new_output = picture.fate == PictureFate::kDecoded && new_output;
    position += f.bytes;
    Count(picture);
    return ReadStatus::kPicture;
  }
}

void StreamReader::State::Count(const StreamPicture& picture) {
  if (picture.fate == PictureFate::kDecoded) {
    ++summary.decoded;
  } else {
    ++summary.concealed;
    summary.concealed_offsets.push_back(picture.offset);
  }
}

// Decodes into the spare plane set and output; on success the roles move.
DecodeResult StreamReader::State::Decode(const PictureHeader& header, std::span<const uint8_t> bytes,
                                         bool& new_output) {
  if (!prepared && !Prepare(*framing.geometry)) {
    DecodeResult refused;
    refused.reason = Reason::kOutOfMemory;
    refused.header = header;
    return refused;
  }
  DecodeOptions decode = options.decode;
  if (decode.output == OutputFormat::kPacked && !NamesPackedOrder(header)) decode.output = OutputFormat::kNone;
  const int spare = 3 - current - reference;  // sets 0, 1 and 2
  int cur = current, ref = reference;
  if (header.type == PictureType::kDelta) {
    cur = spare;
  } else if (header.type == PictureType::kIntra && header.kind == StreamKind::kA1) {
    ref = spare;
  } else if (header.type == PictureType::kIntra) {
    cur = spare;
    ref = shows_reference ? current : reference;
  }
  std::vector<uint8_t>& out = outputs[1 - output];
  const DecodeResult result =
      decoder.Decode(bytes, decode, planes[cur].buffers(), planes[ref].buffers(),
                     decode.output == OutputFormat::kNone ? std::span<uint8_t>() : std::span<uint8_t>(out));
  if (!result.ok()) return result;
  current = cur;
  reference = ref;
  shows_reference = result.shown == ShownPlanes::kReference;
  new_output = decode.output == options.decode.output;
  if (new_output) {
    output = 1 - output;
    output_header = header;
  }
  return result;
}

// The parallel decoder hands out pictures of the first picture's kind and
// size that decode and follow one another without a gap. This reader also
// refuses some headers it accepts, and a picture that has run on.
bool StreamReader::State::TakesAsDecoded(const ParallelPicture& p) {
  HeaderInfo info;
  info.status = Status::kDecoded;
  info.header = p.result.header;
  if (!framing.Acceptable(info)) return false;
  if (!framing.geometry) framing.geometry = p.result.header;
  return !framing.RunsOn(parallel_base_offset + p.offset, p.result.bytes);
}

bool StreamReader::State::NextFromParallel(StreamPicture& picture) {
  if (parallel->Next(parallel_picture) && TakesAsDecoded(parallel_picture)) {
    const ParallelPicture& p = parallel_picture;
    picture = StreamPicture{};
    picture.index = index++;
    picture.offset = parallel_base_offset + p.offset;
    picture.bytes = p.result.bytes;
    picture.result = p.result;
    picture.new_output = true;
    position = picture.offset + p.result.bytes;
    output_header = p.result.header;
    restart_index = parallel_base_index + p.restart_index;
    restart_offset = parallel_base_offset + p.restart_offset;
    from_parallel = true;
    ++summary.decoded;
    return true;
  }
  GoOnAlone();
  return false;
}

// Every picture from the restart point on decodes as it did in the parallel
// decoder, so decoding them again counts each once.
void StreamReader::State::GoOnAlone() {
  parallel.reset();
  const bool had_pictures = from_parallel;
  from_parallel = false;
  if (!had_pictures || position == framing.end()) return;
  const size_t resume = index;
  summary.decoded -= resume - restart_index;
  index = restart_index;
  position = restart_offset;
  for (StreamPicture p; index < resume && NextSerial(p) == ReadStatus::kPicture;) {
  }
}

void StreamReader::State::Feed(std::span<const uint8_t> bytes) {
  if (!incremental || framing.finished || bytes.empty()) return;
  DropPassedBytes();
  kept.insert(kept.end(), bytes.begin(), bytes.end());
  framing.data = kept;
}

// Nothing reads the bytes before the reader's position again; they go once
// they are most of what is kept, so each byte moves a bounded number of
// times.
void StreamReader::State::DropPassedBytes() {
  const size_t passed = std::min(position, framing.end()) - framing.base;
  if (passed < kReadChunk || passed < kept.size() / 2) return;
  kept.erase(kept.begin(), kept.begin() + std::ptrdiff_t(passed));
  framing.base += passed;
  framing.data = kept;
}

// False once the descriptor has ended (or failed), after finishing the stream.
bool StreamReader::State::ReadMore() {
  if (framing.finished) return false;
  uint8_t chunk[kReadChunk];
  for (;;) {
    const ssize_t got = read(descriptor, chunk, sizeof chunk);
    if (got > 0) {
      Feed({chunk, size_t(got)});
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_error = errno;
    framing.finished = true;
    return true;
  }
}

// The pictures from the restart point to the target are decoded again, in
// order, from zeroed planes, as the stream's first pictures are.
bool StreamReader::State::SeekTo(size_t target) {
  if (incremental) return false;
  if (!stream_index) stream_index = IndexStream(Whole(), options.settings);
  const std::vector<StreamIndexEntry>& entries = *stream_index;
  if (target >= entries.size()) return false;
  size_t restart = target;
  while (restart > 0 && !(entries[restart].type == PictureType::kIntra && entries[restart].acceptable)) --restart;
  const StreamIndexEntry& from = entries[restart];
  if (!framing.geometry) framing.geometry = ReadPictureHeader(Whole().subspan(entries[0].offset)).header;
  parallel.reset();
  from_parallel = false;
  summary = {};
  waited_at.reset();
  Prepare(*framing.geometry);
  position = restart == 0 ? 0 : from.offset;
  index = restart == 0 ? 0 : from.index;
  if (options.threads != 1) {
    parallel_base_offset = position;
    parallel_base_index = index;
    StartParallel();
  }
  for (StreamPicture p; index < target && Next(p) == ReadStatus::kPicture;) {
  }
  return true;
}

StreamReader::StreamReader(std::span<const uint8_t> stream, const StreamOptions& options)
    : state_(std::make_unique<State>(options)) {
  state_->framing.data = stream;
  if (options.threads != 1) state_->StartParallel();
}

StreamReader::StreamReader(const StreamOptions& options) : state_(std::make_unique<State>(options)) {
  state_->incremental = true;
  state_->framing.finished = false;
}

// A regular file from its start is mapped, so that decoding threads fault
// its pages in as they get to them and nothing is copied first; null for
// anything else, or when mapping fails, and the descriptor is read instead.
std::unique_ptr<StreamReader> StreamReader::MapWhole(int descriptor, const StreamOptions& options) {
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || lseek(descriptor, 0, SEEK_CUR) != 0) {
    return nullptr;
  }
  if (info.st_size == 0) return std::make_unique<StreamReader>(std::span<const uint8_t>(), options);
  const size_t size = size_t(info.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(mapped);
  auto reader = std::make_unique<StreamReader>(std::span<const uint8_t>(bytes, size), options);
  reader->state_->mapping = {bytes, Unmapper{size}};
  return reader;
}

std::unique_ptr<StreamReader> StreamReader::FromDescriptor(int descriptor, const StreamOptions& options) {
  if (descriptor < 0) return nullptr;
  if (auto mapped = MapWhole(descriptor, options)) return mapped;
  auto reader = std::make_unique<StreamReader>(options);
  reader->state_->descriptor = descriptor;
  return reader;
}

std::unique_ptr<StreamReader> StreamReader::OpenFile(const char* path, const StreamOptions& options,
                                                     int* error) {
  const int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    if (error) *error = path ? errno : EINVAL;
    return nullptr;
  }
  if (auto mapped = MapWhole(fd, options)) {
    close(fd);
    return mapped;
  }
  auto reader = std::make_unique<StreamReader>(options);
  reader->state_->descriptor = fd;
  reader->state_->owns_descriptor = true;
  return reader;
}

StreamReader::~StreamReader() {
  if (state_ && state_->owns_descriptor) close(state_->descriptor);
}
StreamReader::StreamReader(StreamReader&&) noexcept = default;
StreamReader& StreamReader::operator=(StreamReader&& other) noexcept {
  if (this != &other) {
    if (state_ && state_->owns_descriptor) close(state_->descriptor);
    state_ = std::move(other.state_);
  }
  return *this;
}

void StreamReader::Feed(std::span<const uint8_t> bytes) {
  if (state_ && state_->descriptor < 0) state_->Feed(bytes);
}

void StreamReader::Finish() {
  if (state_ && state_->incremental && state_->descriptor < 0) state_->framing.finished = true;
}

ReadStatus StreamReader::Next(StreamPicture& picture) {
  return state_ ? state_->Next(picture) : ReadStatus::kEnd;
}

bool StreamReader::SeekTo(size_t index) { return state_ && state_->SeekTo(index); }

const StreamSummary& StreamReader::summary() const {
  static const StreamSummary kNone;
  return state_ ? state_->summary : kNone;
}

const std::optional<PictureHeader>& StreamReader::geometry() const {
  static const std::optional<PictureHeader> kNone;
  return state_ ? state_->framing.geometry : kNone;
}

PictureView StreamReader::shown() const {
  if (!state_) return {};
  const State& s = *state_;
  if (s.from_parallel) return s.parallel_picture.shown;
  if (!s.prepared) return {};
  return s.planes[s.shows_reference ? s.reference : s.current].view();
}

std::span<const uint8_t> StreamReader::output() const {
  if (!state_) return {};
  if (state_->from_parallel) return state_->parallel_picture.output;
  return state_->outputs[state_->output];
}

const PictureHeader& StreamReader::output_header() const {
  static const PictureHeader kNone;
  return state_ ? state_->output_header : kNone;
}

int StreamReader::read_error() const { return state_ ? state_->read_error : 0; }

}  // namespace zelk
