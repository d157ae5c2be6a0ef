#include <cstdlib>
#include <vector>

#include "decoder/picture_driver.h"
#include "dsp/convert.h"
#include "zelk/decoder.h"

namespace zelk {
namespace {

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// The decoder's own two plane sets in one zeroed allocation: calloc leaves
// untouched pages unmapped, so a large picture that fails early costs
// little.
struct OwnedPlanes {
  std::unique_ptr<uint8_t, FreeDeleter> memory;
  PictureHeader geometry;  // padded size of the planes; height/width of the last picture
  bool allocated = false;

  size_t set_size() const { return geometry.luma_size() + 2 * geometry.chroma_size(); }
  Planes set(int index) const {
    uint8_t* base = memory.get() + index * set_size();
    return {base, base + geometry.luma_size(), base + geometry.luma_size() + geometry.chroma_size()};
  }
  bool Fits(const PictureHeader& h) const {
    return allocated && h.padded_height() == geometry.padded_height() &&
           h.padded_width() == geometry.padded_width();
  }
  bool Allocate(const PictureHeader& h) {
    geometry = h;
    const size_t bytes = 2 * set_size();
    memory.reset(static_cast<uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1)));
    allocated = memory != nullptr;
    return allocated;
  }
};

PictureView ViewOf(const Planes& p, const PictureHeader& h) {
  return {p.y, p.u, p.v, h.width, h.height, h.padded_width(), h.padded_width() / 2,
          h.padded_height()};
}

DecodeResult Refused(Reason reason, const PictureHeader& header = {}) {
  DecodeResult r;
  r.status = Status::kRefused;
  r.reason = reason;
  r.header = header;
  return r;
}

bool PlanesFit(const PlaneBuffers& p, const PictureHeader& h) {
  return p.y.size() >= h.luma_size() && p.u.size() >= h.chroma_size() &&
         p.v.size() >= h.chroma_size();
}

}  // namespace

struct Decoder::State {
  Settings settings;
  const Dsp* dsp = &BestDsp();
  OwnedPlanes owned;
  bool shows_reference = false;
  std::vector<uint8_t> map;

  // Checks everything that does not depend on whose planes are used.
  DecodeResult Accept(std::span<const uint8_t> picture, const DecodeOptions& options,
                      std::span<uint8_t> output) const {
    const HeaderInfo info = ReadPictureHeader(picture);
    if (info.status != Status::kDecoded) return Refused(info.reason, info.header);
    const PictureHeader& h = info.header;
    if (h.width > settings.max_width || h.height > settings.max_height) {
      return Refused(Reason::kPictureTooLarge, h);
    }
    if (!LayoutFitsOutput(h, options.output)) return Refused(Reason::kOutputLayout, h);
    if (output.size() < OutputSize(h, options.output)) return Refused(Reason::kBufferTooSmall, h);
    DecodeResult ok;
    ok.status = Status::kDecoded;
    ok.header = h;
    return ok;
  }

  // Decodes into the given planes; `shows_reference` tells which of them the
  // picture displayed.
  DecodeResult Run(std::span<const uint8_t> picture, const DecodeOptions& options,
                   const Planes& current, const Planes& reference, std::span<uint8_t> output,
                   const PictureHeader& h, bool& shows) {
    map.resize(h.macroblock_count());
    PictureJob job;
    job.header = h;
    job.current = current;
    job.reference = reference;
    job.map = map;
    job.data = picture.data();
    job.size = picture.size();
    job.output = options.output;
    job.image = output.data();
    job.deblock = options.deblock;
    job.watermark = options.watermark;
    job.dsp = dsp;
    const JobResult j = RunPictureDriver(job);
    DecodeResult r;
    r.status = j.status;
    r.reason = j.reason;
    r.header = h;
    r.damage = j.damage;
    if (j.status == Status::kDecoded) r.bytes = h.bit_data_offset() + (j.consumed_bits + 7) / 8;
    shows = j.shows_reference;
    return r;
  }
};

const char* ReasonName(Reason reason) {
  switch (reason) {
    case Reason::kNone: return "ok";
    case Reason::kMarker: return "marker";
    case Reason::kShortHeader: return "short-header";
    case Reason::kPictureType: return "picture-type";
    case Reason::kByte8Range: return "byte8-range";
    case Reason::kOutputLayout: return "output-layout";
    case Reason::kMapRoom: return "map-room";
    case Reason::kPictureTooLarge: return "picture-too-large";
    case Reason::kBufferTooSmall: return "buffer-too-small";
    case Reason::kRunPastRange: return "run-past-range";
    case Reason::kLevelAtLastPosition: return "level-at-last-position";
    case Reason::kLevelTooLarge: return "level-too-large";
    case Reason::kEndOfData: return "end-of-data";
  }
  return "unknown";
}

size_t OutputSize(const PictureHeader& h, OutputFormat format) {
  switch (format) {
    case OutputFormat::kNone: return 0;
    case OutputFormat::kPacked: return PackedImageSize(h.height, h.width);
    case OutputFormat::kBgr24: return RgbImageSize(h.height, h.width);
  }
  return 0;
}

HeaderInfo ReadPictureHeader(std::span<const uint8_t> picture) {
  HeaderInfo info;
  StreamKind kind = StreamKind::kA1;
  info.reason = ReadStreamKind(picture.data(), picture.size(), kind);
  info.header.kind = kind;
  if (info.reason != Reason::kNone) return info;
  if (picture.size() < 10) {
    info.reason = Reason::kShortHeader;
    return info;
  }
  info.header = ParseHeaderFields(picture.data());
  if (picture.size() < info.header.bit_data_offset()) {
    info.reason = Reason::kShortHeader;
    return info;
  }
  info.reason = CheckHeaderFields(info.header);
  if (info.reason == Reason::kNone) info.status = Status::kDecoded;
  return info;
}

Decoder::Decoder(const Settings& settings) : state_(std::make_unique<State>()) {
  state_->settings = settings;
  if (settings.plain_kernels) state_->dsp = &PlainDsp();
}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

DecodeResult Decoder::Decode(std::span<const uint8_t> picture, const DecodeOptions& options,
                             std::span<uint8_t> output) {
  DecodeResult accepted = state_->Accept(picture, options, output);
  if (!accepted.ok()) return accepted;
  const PictureHeader& h = accepted.header;
  OwnedPlanes& owned = state_->owned;
  if (!owned.Fits(h) && !owned.Allocate(h)) return Refused(Reason::kBufferTooSmall, h);
  owned.geometry = h;
  return state_->Run(picture, options, owned.set(0), owned.set(1), output, h,
                     state_->shows_reference);
}

DecodeResult Decoder::Decode(std::span<const uint8_t> picture, const DecodeOptions& options,
                             const PlaneBuffers& current, const PlaneBuffers& reference,
                             std::span<uint8_t> output) {
  DecodeResult accepted = state_->Accept(picture, options, output);
  if (!accepted.ok()) return accepted;
  const PictureHeader& h = accepted.header;
  if (!PlanesFit(current, h) || !PlanesFit(reference, h)) return Refused(Reason::kBufferTooSmall, h);
  bool shows_reference = false;
  return state_->Run(picture, options, {current.y.data(), current.u.data(), current.v.data()},
                     {reference.y.data(), reference.u.data(), reference.v.data()}, output, h,
                     shows_reference);
}

PictureView Decoder::current() const {
  const OwnedPlanes& o = state_->owned;
  return o.allocated ? ViewOf(o.set(0), o.geometry) : PictureView{};
}

PictureView Decoder::reference() const {
  const OwnedPlanes& o = state_->owned;
  return o.allocated ? ViewOf(o.set(1), o.geometry) : PictureView{};
}

PictureView Decoder::shown() const { return state_->shows_reference ? reference() : current(); }

void Decoder::Reset() {
  OwnedPlanes& o = state_->owned;
  if (o.allocated) std::fill_n(o.memory.get(), 2 * o.set_size(), uint8_t{0});
}

}  // namespace zelk
