#include "decoder/picture_driver.h"

#include <algorithm>
#include <cstring>

#include "decoder/picture_walk.h"
#include "dsp/convert.h"
#include "reconstruction/sinks.h"

namespace zelk {
namespace {

ConstPlanes AsConst(const Planes& p, const PictureHeader& h) {
  return {p.y, p.u, p.v, h.padded_width()};
}

// Output conversion from the planes the picture shows, then the optional
// mark.
void FinishPicture(const PictureJob& job) {
  const PictureHeader& h = job.header;
  const Planes& shown = ShownPlanesOf(h) == ShownPlanes::kReference ? job.reference : job.current;
  WriteOutput(*job.dsp, AsConst(shown, h), h, job.output, job.watermark);
}

void DeblockIfAsked(const PictureJob& job, uint8_t* luma) {
  if (!job.deblock) return;
  const PictureHeader& h = job.header;
  job.dsp->deblock_luma(luma, h.deblocking_strength(), h.padded_height(), h.padded_width(), job.map);
}

void CopyPlanes(const Planes& dst, const Planes& src, const PictureHeader& h) {
  // A picture without samples may come with empty caller planes whose data
  // pointers are null, which memcpy must not be given even for 0 bytes.
  if (h.luma_size() == 0) return;
  std::memcpy(dst.y, src.y, h.luma_size());
  std::memcpy(dst.u, src.u, h.chroma_size());
  std::memcpy(dst.v, src.v, h.chroma_size());
}

template <class Reader>
JobResult Damaged(const ReconstructionContext<Reader, SampleSink>& ctx) {
  JobResult r;
  r.status = Status::kDamaged;
  r.reason = ctx.damage_reason;
  r.damage = ctx.damage;
  return r;
}

template <class Reader>
JobResult Decoded(const PictureJob& job, const ReconstructionContext<Reader, SampleSink>& ctx) {
  JobResult r;
  r.consumed_bits = ctx.reader.ConsumedBits();
  r.shown = ShownPlanesOf(job.header);
  return r;
}

// After the walk: deblocking, output conversion and marking in the format's
// order. An intra picture counts as coded everywhere for deblocking; kind
// A1 rebuilt it in the reference planes, kinds A3 and A0 in the current
// ones, which then enter the reference as shown (deblocked).
template <class Reader>
JobResult DecodePicture(const PictureJob& job) {
  const PictureHeader& h = job.header;
  ReconstructionContext<Reader, SampleSink> ctx;
  ctx.sink.dsp = job.dsp;
  StartBitReader(ctx.reader, job.data, job.size, h.bit_data_offset());
  if (!WalkPicture(ctx, h, job.current, job.reference, job.map)) return Damaged(ctx);
  switch (h.type) {
    case PictureType::kIntra: {
      const bool into_reference = ShownPlanesOf(h) == ShownPlanes::kReference;
      std::fill(job.map.begin(), job.map.end(), uint8_t{1});
      DeblockIfAsked(job, (into_reference ? job.reference : job.current).y);
      FinishPicture(job);
      if (!into_reference) CopyPlanes(job.reference, job.current, h);
      break;
    }
    case PictureType::kDelta:
      DeblockIfAsked(job, job.current.y);
      FinishPicture(job);
      break;
    case PictureType::kRepeat:
      FinishPicture(job);
      break;
  }
  return Decoded(job, ctx);
}

}  // namespace

PictureHeader ParseHeaderFields(const uint8_t* p) {
  PictureHeader h;
  h.kind = static_cast<StreamKind>(p[0]);
  h.type = static_cast<PictureType>(p[3]);
  h.height = static_cast<uint16_t>(p[4] << 8 | p[5]);
  h.width = static_cast<uint16_t>(p[6] << 8 | p[7]);
  h.scale = p[8];
  h.output_layout = p[9];
  return h;
}

Reason ReadStreamKind(const uint8_t* picture, size_t size, StreamKind& kind) {
  const size_t present = std::min<size_t>(size, 3);
  for (const StreamKind candidate : {StreamKind::kA0, StreamKind::kA3, StreamKind::kA1}) {
    const uint8_t marker = static_cast<uint8_t>(candidate);
    if (std::all_of(picture, picture + present, [marker](uint8_t b) { return b == marker; })) {
      kind = candidate;
      return present < 3 ? Reason::kShortHeader : Reason::kNone;
    }
  }
  return Reason::kMarker;
}

Reason CheckHeaderFields(const PictureHeader& h) {
  const uint8_t type = static_cast<uint8_t>(h.type);
  if (type < 0xA0 || type > 0xA2) return Reason::kPictureType;
  const bool a1 = h.kind == StreamKind::kA1;
  if (a1 ? (h.scale < 20 || h.scale > 120) : (h.scale < 2 || h.scale > 20)) return Reason::kByte8Range;
  if (!a1 && h.output_layout > 1) return Reason::kOutputLayout;
  return Reason::kNone;
}

bool LayoutFitsOutput(const PictureHeader& h, OutputFormat output) {
  return output != OutputFormat::kPacked || h.output_layout <= 1;
}

// FastBitReader loads ahead of the bits it hands out, so it needs the
// data's real length; without one, LazyBitReader loads no byte the plain
// reader would not.
JobResult RunPictureDriver(const PictureJob& job) {
  if (!job.dsp->cached_bit_reader) return DecodePicture<BitReader>(job);
  if (job.size == SIZE_MAX) return DecodePicture<LazyBitReader>(job);
  return DecodePicture<FastBitReader>(job);
}

}  // namespace zelk
