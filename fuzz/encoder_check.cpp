// CheckEncoderRoundTrip: small pictures through the encoder and back
// through the decoder, which must show exactly the encoder's
// reconstruction.
#include <algorithm>
#include <array>
#include <vector>

#include "fuzz/harness.h"
#include "zelk/decoder.h"
#include "zelk/encoder.h"

namespace zelk::fuzz {
namespace {

constexpr int kMaxSide = 64;
constexpr int kMaxPictures = 4;

// Reads bytes 0 to 4 without a size check, so the caller must first make sure that kEncoderPrefix
// bytes are there.
EncoderSettings SettingsOf(std::span<const uint8_t> input) {
  constexpr std::array<StreamKind, 3> kKinds = {StreamKind::kA1, StreamKind::kA3, StreamKind::kA0};
  EncoderSettings s;
  // Two bits choose among three kinds: 0 and 3 both give kA1.
  s.kind = kKinds[(input[0] & 3) % 3];
  s.deblock = input[0] & 4;
  s.output_layout = (input[0] >> 3) & 1;
  // From 2000 for a zero byte up to 512000 for 255; the same byte also sets the scale below.
  if (input[0] & 16) s.bit_rate = 2000.0 * (1 + input[3]);
  s.width = 1 + input[1] % kMaxSide;
  s.height = 1 + input[2] % kMaxSide;
  const bool a1 = s.kind == StreamKind::kA1;
  // A zero byte leaves the scale at 0. Otherwise kA1 gets 20 to 120 and the other kinds 2 to 20,
  // so byte 101 gives 20 for kA1 and 2 + 101 % 19 = 8 for the others.
  s.scale = input[3] == 0 ? 0 : a1 ? 20 + input[3] % 101 : 2 + input[3] % 19;
  s.intra_period = 1 + (input[4] & 7);
  return s;
}

// One picture's planes, filled from the content bytes starting at `from`
// (repeated when too few, zero when there are none).
struct Picture {
  // v takes its size from u, so u must stay declared before v.
  std::vector<uint8_t> y, u, v;
  int width, chroma_width;

  Picture(const EncoderSettings& s, std::span<const uint8_t> content, size_t from)
      : y(size_t(s.width) * s.height),
        u(size_t((s.width + 1) / 2) * ((s.height + 1) / 2)),
        v(u.size()),
        width(s.width),
        chroma_width((s.width + 1) / 2) {
    // k runs on through all three planes, so u starts at the content byte after the last one used
    // for y.
    size_t k = from;
    for (auto* plane : {&y, &u, &v}) {
      for (uint8_t& b : *plane) b = content.empty() ? 0 : content[k++ % content.size()];
    }
  }
  // The pointers lead into this object's vectors, so the Picture must outlive their use.
  InputPicture input() const {
    return {y.data(), u.data(), v.data(), width, chroma_width, chroma_width};
  }
};

bool SamePlanes(const PictureView& a, const PictureView& b) {
  if (a.luma_stride != b.luma_stride || a.padded_height != b.padded_height) return false;
  // Covers the padding as well as the visible samples; each chroma plane counts as a quarter of
  // the luma plane.
  const size_t luma = size_t(a.luma_stride) * a.padded_height, chroma = luma / 4;
  return std::equal(a.y, a.y + luma, b.y) && std::equal(a.u, a.u + chroma, b.u) &&
         std::equal(a.v, a.v + chroma, b.v);
}

}  // namespace

std::string CheckEncoderRoundTrip(std::span<const uint8_t> input) {
  if (input.size() < kEncoderPrefix) return "";
  const EncoderSettings settings = SettingsOf(input);
  // SettingsOf must draw only settings that the encoder accepts, so a refusal is a failure, not a
  // skipped input.
  if (!CheckEncoderSettings(settings).empty()) return "settings from the check refused";
  const int pictures = 1 + ((input[4] >> 3) & 3);
  const std::span<const uint8_t> content = input.subspan(kEncoderPrefix);
  Encoder encoder(settings);
  Settings decoder_settings;
  decoder_settings.plain_kernels = input[4] & 32;
  Decoder decoder(decoder_settings);
  DecodeOptions options;
  options.deblock = settings.deblock;
  options.output = OutputFormat::kNone;
  for (int i = 0; i < std::min(pictures, kMaxPictures); ++i) {
    // Each picture starts seven luma rows further into the content: at width 16, picture 2 starts
    // at byte 224.
    const Picture picture(settings, content, size_t(i) * 7 * settings.width);
    const EncodedPicture e = encoder.Encode(picture.input());
    const DecodeResult r = decoder.Decode(e.bytes, options);
    const std::string at = "picture " + std::to_string(i) + ": ";
    if (!r.ok()) return at + "does not decode (" + ReasonName(r.reason) + ")";
    // The decoder must use up the encoded picture to its last byte.
    if (r.bytes != e.bytes.size()) return at + "decoded length differs from the encoded length";
    if (r.header.type != e.type) return at + "picture type differs";
    if (!SamePlanes(decoder.shown(), encoder.reconstruction())) {
      return at + "decoder shows other samples than the encoder reconstructed";
    }
  }
  return "";
}

}  // namespace zelk::fuzz
