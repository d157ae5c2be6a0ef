// A parse-only walk over a picture's bit data: the decoder's own walk
// (decoder/picture_walk.h) with a sink that counts the macroblocks
// instead of storing samples, so that the counts, the damage and the byte
// length are the ones decoding the picture gives. It reads with the cached
// bit reader unless the settings ask for the plain one, as the decoder does:
// the two give the same bits, results and consumed counts, and the framing
// pass of a stream reader runs this walk over every picture.
#include "zelk/inspect.h"

#include <vector>

#include "bitstream/fast_bit_reader.h"
#include "decoder/picture_walk.h"
#include "reconstruction/sinks.h"

namespace zelk {
namespace {

template <class Reader>
PictureInspection Walk(std::span<const uint8_t> picture, PictureInspection out) {
  const PictureHeader& h = out.header;
  ReconstructionContext<Reader, CountSink> ctx;
  StartBitReader(ctx.reader, picture.data(), picture.size(), h.bit_data_offset());
  std::vector<uint8_t> map(h.type == PictureType::kDelta ? h.macroblock_count() : 0);
  if (!WalkPicture(ctx, h, Planes{}, Planes{}, map)) {
    out.status = Status::kDamaged;
    out.reason = ctx.damage_reason;
    out.damage = ctx.damage;
    return out;
  }
  out.status = Status::kDecoded;
  out.bytes = h.bit_data_offset() + (ctx.reader.ConsumedBits() + 7) / 8;
  out.macroblocks = ctx.sink.counts;
  const auto count = static_cast<uint32_t>(h.macroblock_count());
  if (h.type == PictureType::kIntra) out.macroblocks.coded = count;
  if (h.type == PictureType::kRepeat) out.macroblocks.copied = count;
  return out;
}

}  // namespace

PictureInspection InspectPicture(std::span<const uint8_t> picture) { return InspectPicture(picture, Settings{}); }

PictureInspection InspectPicture(std::span<const uint8_t> picture, const Settings& limits) {
  PictureInspection out;
  const HeaderInfo info = ReadPictureHeader(picture);
  out.header = info.header;
  out.reason = info.reason;
  if (info.status != Status::kDecoded) return out;
  const PictureHeader& h = info.header;
  if (h.width > limits.max_width || h.height > limits.max_height) {
    out.reason = Reason::kPictureTooLarge;
    return out;
  }
  if (limits.plain_kernels) return Walk<BitReader>(picture, out);
  return Walk<FastBitReader>(picture, out);
}

}  // namespace zelk
