// CheckStream: the bounded API with both plane ownerships, and the legacy
// entry under its contract, on one stream of pictures.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "fuzz/harness.h"
#include "zelk/decoder.h"
#include "zelkdec.h"

namespace zelk::fuzz {
namespace {

// Limits a decoder of the check runs with; small ones make the size
// refusal reachable by small headers.
constexpr std::array<int, 4> kSideLimits = {kFuzzMaxSide, 720, 64, 16};

// Macroblock map room of the legacy entry.
constexpr size_t kLegacyRoomA1 = 2025;
constexpr size_t kLegacyRoomA3A0 = 1350;

struct PictureOptions {
  DecodeOptions decode;
  bool short_output = false;  // an output buffer one byte too small
  bool reset = false;         // zero both plane sets first
};

PictureOptions OptionsOf(uint8_t byte) {
  constexpr std::array<OutputFormat, 4> kFormats = {OutputFormat::kNone, OutputFormat::kPacked,
                                                    OutputFormat::kBgr24, OutputFormat::kPacked};
  PictureOptions o;
  o.decode.deblock = byte & 1;
  o.decode.watermark = byte & 2;
  o.decode.output = kFormats[(byte >> 2) & 3];
  o.short_output = byte & 16;
  o.reset = byte & 32;
  return o;
}

Settings SettingsOf(uint8_t byte, bool plain_kernels) {
  Settings s;
  s.max_width = kSideLimits[byte & 3];
  s.max_height = kSideLimits[(byte >> 2) & 3];
  s.plain_kernels = plain_kernels;
  return s;
}

bool FitsLimits(const PictureHeader& h, const Settings& s) {
  return h.width <= s.max_width && h.height <= s.max_height;
}

bool SamePadding(const PictureHeader& a, const PictureHeader& b) {
  return a.padded_width() == b.padded_width() && a.padded_height() == b.padded_height();
}

// A plane set in one vector: Y, then U, then V, at a header's padded size.
struct PlaneSet {
  std::vector<uint8_t> bytes;
  PictureHeader geometry;

  explicit PlaneSet(const PictureHeader& h = {})
      : bytes(h.luma_size() + 2 * h.chroma_size()), geometry(h) {}
  PlaneBuffers buffers() {
    const size_t luma = geometry.luma_size(), chroma = geometry.chroma_size();
    uint8_t* base = bytes.data();
    return {{base, luma}, {base + luma, chroma}, {base + luma + chroma, chroma}};
  }
};

// The caller-owned planes of the check, kept the way Decoder keeps its own:
// reallocated as zeros when an accepted picture changes the padded size.
struct CallerPlanes {
  PlaneSet current, reference;
  bool allocated = false;

  bool NeedsNew(const PictureHeader& h) const {
    return !allocated || !SamePadding(h, current.geometry);
  }
};

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::span<const uint8_t> PlaneSetOf(const PictureView& v) {
  const size_t luma = size_t(v.luma_stride) * v.padded_height;
  return {v.y, luma + luma / 2};
}

bool SameResult(const DecodeResult& a, const DecodeResult& b) {
  return a.status == b.status && a.reason == b.reason && a.bytes == b.bytes &&
         a.damage.macroblock == b.damage.macroblock && a.damage.plane == b.damage.plane &&
         a.damage.byte_offset == b.damage.byte_offset && a.header.kind == b.header.kind &&
         a.header.type == b.header.type && a.header.width == b.header.width &&
         a.header.height == b.header.height;
}

// Properties of one result on its own.
std::string CheckResultAlone(const DecodeResult& r, std::span<const uint8_t> picture) {
  switch (r.status) {
    case Status::kDecoded:
      if (r.reason != Reason::kNone) return "decoded picture with a reason";
      if (r.bytes < r.header.bit_data_offset() || r.bytes > picture.size()) {
        return "decoded picture's bytes outside the picture";
      }
      return "";
    case Status::kRefused:
    case Status::kDamaged:
      if (r.reason == Reason::kNone) return "failed picture without a reason";
      if (r.status == Status::kDamaged && r.damage.byte_offset > picture.size() + 1) {
        return "damage offset past the picture";
      }
      return "";
  }
  return "status outside the enumeration";
}

// The legacy entry on a decoded picture: planes as they were before the
// call, a compressed buffer of the picture's bytes plus one eagerly loaded
// byte whose value must not matter, and an output buffer of the exact size.
std::string CheckLegacy(std::span<const uint8_t> picture, const DecodeResult& r,
                        const PictureOptions& o, const PlaneSet& cur_before,
                        const PlaneSet& ref_before, const PlaneSet& cur_after,
                        const PlaneSet& ref_after, std::span<const uint8_t> output_after,
                        uint8_t fill) {
  const PictureHeader& h = r.header;
  if (o.decode.output == OutputFormat::kNone || o.short_output) return "";
  const size_t room = h.kind == StreamKind::kA1 ? kLegacyRoomA1 : kLegacyRoomA3A0;
  // Exactly sized heap blocks, so that a read past them is caught.
  auto stream = std::make_unique<uint8_t[]>(r.bytes + 1);
  std::copy_n(picture.begin(), r.bytes, stream.get());
  stream[r.bytes] = static_cast<uint8_t>(~(r.bytes < picture.size() ? picture[r.bytes] : 0));
  PlaneSet cur = cur_before, ref = ref_before;
  const size_t out_size = OutputSize(h, o.decode.output);
  auto output = std::make_unique<uint8_t[]>(out_size);
  std::fill_n(output.get(), out_size, fill);
  const PlaneBuffers c = cur.buffers(), f = ref.buffers();
  CZELKDec legacy;
  const int status =
      legacy.ZELKDecDll(c.y.data(), c.u.data(), c.v.data(), f.y.data(), f.u.data(), f.v.data(),
                        stream.get(), output.get(), o.decode.deblock,
                        o.decode.output == OutputFormat::kBgr24, o.decode.watermark);
  if (h.macroblock_count() > room) {
    if (status != static_cast<int>(Status::kRefused)) return "legacy entry accepted a map overflow";
    return "";
  }
  if (status != static_cast<int>(Status::kDecoded)) return "legacy entry disagrees on the result";
  if (cur.bytes != cur_after.bytes || ref.bytes != ref_after.bytes) {
    return "legacy entry disagrees on the planes";
  }
  if (!SameBytes({output.get(), out_size}, output_after)) return "legacy entry disagrees on the output";
  return "";
}

// Start of the next picture after a failed one: the next three equal marker
// bytes.
size_t NextMarker(std::span<const uint8_t> stream, size_t from) {
  for (size_t p = from; p + 2 < stream.size(); ++p) {
    const uint8_t b = stream[p];
    if ((b == 0xA0 || b == 0xA1 || b == 0xA3) && stream[p + 1] == b && stream[p + 2] == b) return p;
  }
  return stream.size();
}

class StreamCheck {
 public:
  // The two tracks run opposite kernel paths: which one is plain is drawn
  // from the input.
  explicit StreamCheck(std::span<const uint8_t> input)
      : settings_(SettingsOf(input[0], false)),
        options_(input.subspan(1, 4)),
        owned_(SettingsOf(input[0], (input[0] & 16) != 0)),
        caller_decoder_(SettingsOf(input[0], (input[0] & 16) == 0)) {}

  // Decodes the picture at the front of `picture`; `result` is the owned
  // track's result.
  std::string Picture(std::span<const uint8_t> picture, int index, DecodeResult& result) {
    const PictureOptions o = OptionsOf(options_[index % options_.size()]);
    if (o.reset) ResetPlanes();
    const HeaderInfo info = ReadPictureHeader(picture);
    const bool fits = info.status == Status::kDecoded && FitsLimits(info.header, settings_);
    size_t out_size = fits ? OutputSize(info.header, o.decode.output) : 0;
    if (o.short_output && out_size > 0) --out_size;
    const uint8_t fill = static_cast<uint8_t>(0xA5 ^ index);
    std::vector<uint8_t> out_owned(out_size, fill), out_caller(out_size, fill);

    result = owned_.Decode(picture, o.decode, out_owned);

    // The caller's planes for this picture: new zeroed sets when the padded
    // size changes, kept only if the decoder accepted the header.
    CallerPlanes next;
    const bool fresh = fits && caller_.NeedsNew(info.header);
    if (fresh) next = {PlaneSet(info.header), PlaneSet(info.header), true};
    CallerPlanes& planes = fresh ? next : caller_;
    const PlaneSet cur_before = planes.current, ref_before = planes.reference;
    const DecodeResult r = caller_decoder_.Decode(picture, o.decode, planes.current.buffers(),
                                                  planes.reference.buffers(), out_caller);
    if (fresh && r.status != Status::kRefused) caller_ = std::move(next);

    if (std::string e = CheckResultAlone(result, picture); !e.empty()) return e;
    if (!SameResult(result, r)) return "plane ownerships disagree on the result";
    if (out_owned != out_caller) return "plane ownerships disagree on the output";
    if (!result.ok() && std::any_of(out_owned.begin(), out_owned.end(),
                                    [fill](uint8_t b) { return b != fill; })) {
      return "a failed picture wrote the output";
    }
    if (result.status == Status::kRefused) {
      if (planes.current.bytes != cur_before.bytes || planes.reference.bytes != ref_before.bytes) {
        return "a refused picture wrote the planes";
      }
      return "";
    }
    if (!SameBytes(PlaneSetOf(owned_.current()), caller_.current.bytes) ||
        !SameBytes(PlaneSetOf(owned_.reference()), caller_.reference.bytes)) {
      return "plane ownerships disagree on the planes";
    }
    if (!result.ok()) return "";
    return CheckLegacy(picture, result, o, cur_before, ref_before, caller_.current,
                       caller_.reference, out_caller, fill);
  }

 private:
  void ResetPlanes() {
    owned_.Reset();
    std::fill(caller_.current.bytes.begin(), caller_.current.bytes.end(), uint8_t{0});
    std::fill(caller_.reference.bytes.begin(), caller_.reference.bytes.end(), uint8_t{0});
  }

  Settings settings_;
  std::span<const uint8_t> options_;
  Decoder owned_;
  Decoder caller_decoder_;
  CallerPlanes caller_;
};

}  // namespace

std::string CheckStream(std::span<const uint8_t> input, int max_pictures) {
  if (input.size() < kStreamPrefix) return "";
  const std::span<const uint8_t> stream = input.subspan(kStreamPrefix);
  StreamCheck check(input);
  size_t position = 0;
  for (int index = 0; index < max_pictures && position < stream.size(); ++index) {
    DecodeResult r;
    const std::string e = check.Picture(stream.subspan(position), index, r);
    if (!e.empty()) return "picture " + std::to_string(index) + ": " + e;
    position = r.ok() ? position + r.bytes : NextMarker(stream, position + 1);
  }
  return "";
}

}  // namespace zelk::fuzz
