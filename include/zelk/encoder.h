// Encoder library of the zelk format.
//
// An Encoder turns 4:2:0 pictures into compressed pictures of one stream
// kind. It reconstructs every picture exactly as the decoder library does, so
// the reference picture it predicts from is the one every decoder holds. A
// stream file is the compressed pictures back to back.
#ifndef ZELK_ENCODER_H_
#define ZELK_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zelk/decoder.h"  // StreamKind, PictureType, PictureView
#include "zelk/export.h"


namespace zelk {

// How much time the encoder spends on each block. kDefault searches the
// levels of intra-coded blocks in full; kFast rounds every block with a
// dead zone (about 10 % faster, a few percent more bits); kSlow also
// searches residual blocks (about 10 % slower, up to 2 % fewer bits).
enum class EncoderPreset : uint8_t { kFast, kDefault, kSlow };

struct EncoderSettings {
  StreamKind kind = StreamKind::kA3;
  int width = 0;   // 1..65535
  int height = 0;  // 1..65535
  // Quality scale (kind A1, 20..120) or quantiser (kinds A3 and A0, 2..20);
  // 0 picks the kind's default (50 for A1, 8 for A3 and A0). With a bit rate
  // this is the scale the first picture starts from.
  int scale = 0;
  // Bits per second at `frame_rate`; 0 keeps `scale` fixed.
  double bit_rate = 0;
  double frame_rate = 25;
  // An intra picture at least every `intra_period` pictures (1: every
  // picture is intra).
  int intra_period = 60;
  // Also start an intra picture at a scene change and wherever one costs
  // less than going on with delta pictures. False keeps intra pictures to
  // the first picture and every `intra_period`-th one after it, for random
  // access points at a fixed spacing.
  bool adaptive_intra = true;
  uint8_t output_layout = 0;  // 0 YUY2, 1 UYVY
  // The stream is meant to be decoded with deblocking on: intra pictures
  // enter the reference deblocked, as a decoder with the flag keeps them.
  bool deblock = false;
  EncoderPreset preset = EncoderPreset::kDefault;
  // How many pictures the stream will have, when known (0: unknown). A run
  // that the end cuts short serves fewer pictures: its intra picture is
  // coded less finely, and none starts where the pictures left cannot pay
  // for it. With a bit rate, the target is met by the last picture rather
  // than over the usual horizon of 60 pictures. Encoding more pictures
  // than this is allowed; past the count the stream is treated as of
  // unknown length.
  int64_t pictures = 0;
};

// Default scale of a kind (see EncoderSettings::scale).
ZELK_ENC_EXPORT int DefaultScale(StreamKind kind);

// Empty when the settings are usable, else a one-line reason.
ZELK_ENC_EXPORT std::string CheckEncoderSettings(const EncoderSettings& settings);

// One input picture: `width` x `height` luma samples, chroma planes of
// ceil(width / 2) x ceil(height / 2) samples.
struct InputPicture {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  ptrdiff_t y_stride = 0;
  ptrdiff_t u_stride = 0;
  ptrdiff_t v_stride = 0;
};

struct EncodedPicture {
  // The compressed picture, padded with 0 bits to a whole byte; valid until
  // the next Encode call.
  std::span<const uint8_t> bytes;
  PictureType type = PictureType::kIntra;
  int scale = 0;
  // Macroblocks by mode; in kind A0 a coded macroblock counts as intra when
  // its luma plane is.
  int copied = 0;
  int intra = 0;
  int residual = 0;
};

// What a first pass over the pictures found for a bit rate: the one scale
// at which they meet it, as a fixed scale gives the best quality for the
// bits, and each picture's bits expected there.
struct RatePlan {
  double scale = 0;  // unrounded; 0: no plan
  std::vector<double> bits;
};

// The first passes of a multi-pass encode, for pictures that are available
// ahead (a file). The first pass codes every picture at three fixed scales
// spread over the kind's range with the fast preset, to find roughly where
// the target lies; the second at the two scales either side (a quantiser,
// or five quality scales, apart) with the settings' preset, and further
// passes move that pair a step while the target lies past it (three at
// most). Bits against scale between the pair give the plan. An
// Encoder given it holds the planned scale, correcting it only as far as
// the rate needs. Costs about four encodes of the pictures on top of the
// encode itself.
//
//   RatePlanner planner(settings);
//   do {
//     for (each picture) planner.Add(picture);
//   } while (planner.NextPass());
//   Encoder encoder(settings, planner.Plan());
class ZELK_ENC_EXPORT RatePlanner {
 public:
  // Settings must pass CheckEncoderSettings and ask for a bit rate.
  explicit RatePlanner(const EncoderSettings& settings);
  ~RatePlanner();
  RatePlanner(RatePlanner&&) noexcept;
  RatePlanner& operator=(RatePlanner&&) noexcept;
  RatePlanner(const RatePlanner&) = delete;
  RatePlanner& operator=(const RatePlanner&) = delete;

  // The next picture of this pass; every pass takes the same pictures.
  void Add(const InputPicture& picture);
  // True when another pass over the pictures is wanted; it starts then.
  bool NextPass();
  // The plan for the pictures of the last pass; no plan before the first.
  RatePlan Plan() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class ZELK_ENC_EXPORT Encoder {
 public:
  // Settings must pass CheckEncoderSettings.
  explicit Encoder(const EncoderSettings& settings);
  // With a bit rate and a plan from RatePlanner for the same settings and
  // pictures: two-pass rate control. Past the plan's pictures, or without a
  // plan, rate control works in one pass.
  Encoder(const EncoderSettings& settings, RatePlan plan);
  ~Encoder();
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // A moved-from Encoder encodes nothing: empty bytes, and an empty
  // reconstruction.
  EncodedPicture Encode(const InputPicture& picture);

  // The picture a decoder shows for the last encoded picture (deblocked when
  // the settings ask for it), with padded planes. A delta picture's is built
  // at the first call after it (no later picture needs it), so an Encoder
  // that is never asked skips that work; like Encode, not to be called from
  // two threads at once on one Encoder.
  PictureView reconstruction() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelk

#endif  // ZELK_ENCODER_H_
