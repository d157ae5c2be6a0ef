// The C interface's encoder over zelk::Encoder.
#include "decoder/c_api.h"
#include "zelk/encoder.h"
#include "zelk/zelk.h"

// Lets C callers open, feed and close an encoder through an opaque handle, with failures returned
// as int codes. Opening turns the caller's settings into zelk::EncoderSettings and keeps the
// picture size beside the encoder, because each later encode call checks its strides against that
// size before any sample is read.
struct zelk_encoder {
  zelk::Encoder encoder;
  int width, height;
};

namespace {

bool KindOf(int kind, zelk::StreamKind& out) {
  switch (kind) {
    // Zero shares the A3 case, so a zeroed settings struct selects that kind.
    case 0:
    case ZELK_KIND_A3: out = zelk::StreamKind::kA3; return true;
    case ZELK_KIND_A1: out = zelk::StreamKind::kA1; return true;
    case ZELK_KIND_A0: out = zelk::StreamKind::kA0; return true;
    default: return false;
  }
}

// |stride| at least `width`, so that no row overlaps the next.
bool StrideFits(ptrdiff_t stride, int width) { return stride >= width || -stride >= width; }

}  // namespace

using namespace zelk::c_api;

extern "C" {

int zelk_encoder_open(const zelk_encoder_settings* settings, zelk_encoder** encoder) {
  if (settings == nullptr || encoder == nullptr) return ZELK_ERR_NULL;
  zelk_encoder_settings s;
  if (const int e = ReadStruct(settings, s)) return e;
  zelk::EncoderSettings e;
  // The layout is range-checked before it is narrowed to uint8_t below: 256 would otherwise wrap
  // to 0 and pass CheckEncoderSettings.
  if (!KindOf(s.kind, e.kind) || s.output_layout < 0 || s.output_layout > 1) return ZELK_ERR_ARGUMENT;
  e.width = s.width;
  e.height = s.height;
  // Zero passes through here, since the encoder itself replaces it with DefaultScale: 50 for A1, 8
  // for the others.
  e.scale = s.scale;
  e.bit_rate = s.bit_rate;
  // Zero keeps the default that EncoderSettings already holds.
  if (s.frame_rate != 0) e.frame_rate = s.frame_rate;
  if (s.intra_period != 0) e.intra_period = s.intra_period;
  e.adaptive_intra = s.fixed_intra_period == 0;
  e.output_layout = static_cast<uint8_t>(s.output_layout);
  e.deblock = s.deblock != 0;
  return Guarded([&] {
    if (!zelk::CheckEncoderSettings(e).empty()) return ZELK_ERR_ARGUMENT;
    *encoder = new zelk_encoder{zelk::Encoder(e), s.width, s.height};
    return 0;
  });
}

void zelk_encoder_close(zelk_encoder* encoder) { delete encoder; }

int zelk_encode(zelk_encoder* encoder, const zelk_input_picture* picture, zelk_encoded_picture* encoded) {
  if (encoder == nullptr || picture == nullptr) return ZELK_ERR_NULL;
  zelk_input_picture in;
  if (const int e = ReadStruct(picture, in)) return e;
  // Checked before encoding, because Encode advances the reference and rate state even if its
  // result could not be delivered.
  if (const int e = CheckOut(encoded)) return e;
  if (in.y == nullptr || in.u == nullptr || in.v == nullptr) return ZELK_ERR_NULL;
  // Rounds up for odd widths: 5 luma samples need 3 chroma samples.
  const int chroma_width = (encoder->width + 1) / 2;
  if (!StrideFits(in.y_stride, encoder->width) || !StrideFits(in.u_stride, chroma_width) ||
      !StrideFits(in.v_stride, chroma_width)) {
    return ZELK_ERR_ARGUMENT;
  }
  return Guarded([&] {
    const zelk::EncodedPicture p =
        encoder->encoder.Encode({in.y, in.u, in.v, in.y_stride, in.u_stride, in.v_stride});
    zelk_encoded_picture out{};
    out.data = p.bytes.data();
    out.size = p.bytes.size();
    out.type = static_cast<int>(p.type);
    out.scale = p.scale;
    WriteStruct(encoded, out);
    return 0;
  });
}

}  // extern "C"
