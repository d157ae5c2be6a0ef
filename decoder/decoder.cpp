/*
 * Decodes single pictures and keeps the planes that the next picture may refer to. A picture
 * passes through header, limit and output checks first, then plane preparation, then the picture
 * driver, so a picture refused by the checks changes no plane. The planes are either the decoder's
 * own pair, which carries over from call to call, or buffers the caller passes each time; both
 * ways share the same checks and the same run. Errors come back as a status and reason in the
 * result.
 */
#include <new>
#include <vector>

#include "decoder/picture_driver.h"
#include "decoder/plane_set.h"
#include "decoder/output_image.h"
#include "zelk/decoder.h"

namespace zelk {
namespace {

// The header goes along where it was read, so the caller can see, for example, the size that was
// too large.
DecodeResult Refused(Reason reason, const PictureHeader& header = {}) {
  DecodeResult r;
  r.status = Status::kRefused;
  r.reason = reason;
  r.header = header;
  return r;
}

}  // namespace

// All that a Decoder holds. It lives behind a pointer, so a moved-from Decoder has none and the
// methods test for that.
struct Decoder::State {
  Settings settings;
  const Dsp* dsp = &BestDsp();
  // The decoder's own current and reference planes: both allocated, or
  // both empty.
  PlaneSet owned[2];
  // Which owned plane set shown() returns; decoding into the caller's planes does not change it.
  ShownPlanes shown = ShownPlanes::kCurrent;
  // Kept between pictures to reuse its memory.
  std::vector<uint8_t> map;

  // Owned planes of the picture's padded size, zero when they are new.
  bool PrepareOwned(const PictureHeader& h) {
    // Testing the first set is enough, as both are always allocated together. If either allocation
    // fails both are emptied; otherwise a fitting first set would pass this test next time beside
    // a second one that does not fit.
    if (!owned[0].SizeFits(h) && !(owned[0].Allocate(h) && owned[1].Allocate(h))) {
      owned[0] = {};
      owned[1] = {};
      return false;
    }
    // Also needed when the planes are reused, as pictures of different sizes can have the same
    // padded size.
    owned[0].SetPicture(h);
    owned[1].SetPicture(h);
    return true;
  }

  // Checks everything that does not depend on whose planes are used.
  DecodeResult Accept(std::span<const uint8_t> picture, const DecodeOptions& options,
                      const OutputImage& output, OutputTarget& target) const {
    const HeaderInfo info = ReadPictureHeader(picture);
    if (info.status != Status::kDecoded) return Refused(info.reason, info.header);
    const PictureHeader& h = info.header;
    // The limits are inclusive: a width equal to max_width is accepted.
    if (h.width > settings.max_width || h.height > settings.max_height) {
      return Refused(Reason::kPictureTooLarge, h);
    }
    if (!LayoutFitsOutput(h, options.output)) return Refused(Reason::kOutputLayout, h);
    // Also fills `target`, which holds nothing usable when a reason is returned.
    const Reason fits = ResolveOutput(h, options.output, output, target);
    if (fits != Reason::kNone) return Refused(fits, h);
    DecodeResult ok;
    ok.status = Status::kDecoded;
    ok.header = h;
    return ok;
  }

  // Expects a header that passed Accept and planes that fit it; neither is checked again here.
  DecodeResult Run(std::span<const uint8_t> picture, const DecodeOptions& options,
                   const Planes& current, const Planes& reference, const OutputTarget& output,
                   const PictureHeader& h) {
    try {
      // Resizing keeps old entries, so the map may still hold values of the picture before; only
      // entries added by growth are zero.
      map.resize(h.macroblock_count());
    } catch (const std::bad_alloc&) {
      return Refused(Reason::kOutOfMemory, h);
    }
    PictureJob job;
    job.header = h;
    job.current = current;
    job.reference = reference;
    job.map = map;
    job.data = picture.data();
    job.size = picture.size();
    job.output = output;
    job.deblock = options.deblock;
    job.watermark = options.watermark;
    job.dsp = dsp;
    const JobResult j = RunPictureDriver(job);
    DecodeResult r;
    r.status = j.status;
    r.reason = j.reason;
    r.header = h;
    r.damage = j.damage;
    if (j.status == Status::kDecoded) {
      // A partly used last byte counts as whole: 13 consumed bits take (13 + 7) / 8 = 2 bytes
      // after the bit data offset. Without a complete decode there is no length, and bytes keeps
      // its initial value.
      r.bytes = h.bit_data_offset() + (j.consumed_bits + 7) / 8;
      r.shown = j.shown;
    }
    return r;
  }
};

// Without a default, a compiler can warn about an enumerator missing here; the return after the
// switch serves values outside the enum.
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
    case Reason::kMovedFrom: return "moved-from";
    case Reason::kRunPastRange: return "run-past-range";
    case Reason::kLevelAtLastPosition: return "level-at-last-position";
    case Reason::kLevelTooLarge: return "level-too-large";
    case Reason::kEndOfData: return "end-of-data";
    case Reason::kOutOfMemory: return "out-of-memory";
  }
  return "unknown";
}

// The status becomes kDecoded only at the end, once every check has passed, so callers can test it
// alone. On failure the header holds what had been read by then.
HeaderInfo ReadPictureHeader(std::span<const uint8_t> picture) {
  HeaderInfo info;
  StreamKind kind = StreamKind::kA1;
  info.reason = ReadStreamKind(picture.data(), picture.size(), kind);
  info.header.kind = kind;
  if (info.reason != Reason::kNone) return info;
  // ParseHeaderFields gets no length, so the size has to be checked before it runs.
  if (picture.size() < 10) {
    info.reason = Reason::kShortHeader;
    return info;
  }
  info.header = ParseHeaderFields(picture.data());
  // The offset of the bit data comes from the parsed header, hence a second length check. A
  // picture ending exactly there passes and leaves its missing bits to the decoding.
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
  // State starts with the best kernels; both tables are static, so the pointer stays valid.
  if (settings.plain_kernels) state_->dsp = &PlainDsp();
}
// Defined here and not in the header because destroying or moving the state pointer needs State
// complete.
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

DecodeResult Decoder::Decode(std::span<const uint8_t> picture, const DecodeOptions& options,
                             std::span<uint8_t> output) {
  return Decode(picture, options, OutputImage(output));
}

DecodeResult Decoder::Decode(std::span<const uint8_t> picture, const DecodeOptions& options,
                             const OutputImage& output) {
  if (!state_) return Refused(Reason::kMovedFrom);
  OutputTarget target;
  DecodeResult accepted = state_->Accept(picture, options, output, target);
  if (!accepted.ok()) return accepted;
  const PictureHeader& h = accepted.header;
  // Comes after Accept because it may replace the planes, and with them the reference kept from
  // earlier pictures.
  if (!state_->PrepareOwned(h)) return Refused(Reason::kOutOfMemory, h);
  const DecodeResult r =
      state_->Run(picture, options, state_->owned[0].planes(), state_->owned[1].planes(), target, h);
  // Stored whatever the status; unless the picture decoded, r.shown is the value DecodeResult
  // starts with.
  state_->shown = r.shown;
  return r;
}

DecodeResult Decoder::Decode(std::span<const uint8_t> picture, const DecodeOptions& options,
                             const PlaneBuffers& current, const PlaneBuffers& reference,
                             std::span<uint8_t> output) {
  return Decode(picture, options, current, reference, OutputImage(output));
}

// Nothing is kept for the next picture: the caller supplies the reference and learns from the
// result's `shown` which set to display.
DecodeResult Decoder::Decode(std::span<const uint8_t> picture, const DecodeOptions& options,
                             const PlaneBuffers& current, const PlaneBuffers& reference,
                             const OutputImage& output) {
  if (!state_) return Refused(Reason::kMovedFrom);
  OutputTarget target;
  DecodeResult accepted = state_->Accept(picture, options, output, target);
  if (!accepted.ok()) return accepted;
  const PictureHeader& h = accepted.header;
  // Both sets are checked before either is used, so no sample is written when one is too small.
  if (!PlaneSet::Fits(current, h) || !PlaneSet::Fits(reference, h)) return Refused(Reason::kBufferTooSmall, h);
  // The temporary PlaneSets live until Run returns, which is as long as the job needs them.
  return state_->Run(picture, options, PlaneSet(current, h).planes(), PlaneSet(reference, h).planes(), target, h);
}

PictureView Decoder::current() const { return state_ ? state_->owned[0].view() : PictureView{}; }

PictureView Decoder::reference() const { return state_ ? state_->owned[1].view() : PictureView{}; }

// Follows the last Decode on the decoder's own planes; before the first one it gives the current
// set.
PictureView Decoder::shown() const {
  if (!state_) return {};
  return state_->shown == ShownPlanes::kReference ? reference() : current();
}

// Later pictures then refer to zeroed samples instead of earlier pictures.
void Decoder::Reset() {
  if (!state_) return;
  state_->owned[0].Zero();
  state_->owned[1].Zero();
}

}  // namespace zelk
