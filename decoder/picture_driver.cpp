#include "decoder/picture_driver.h"

#include <algorithm>
#include <cstring>

#include "coefficients/quant_tables_a1.h"
#include "dsp/convert.h"
#include "dsp/deblock.h"

namespace zelk {
namespace {

PictureSize SizeOf(const PictureHeader& h) { return {h.padded_height(), h.padded_width()}; }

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

// One bit per macroblock in raster order, 1 for coded.
template <class Reader>
bool ReadMacroblockMap(ReconstructionContext<Reader>& ctx, std::span<uint8_t> map) {
  for (uint8_t& byte : map) byte = static_cast<uint8_t>(ReadBit(ctx.reader));
  return !CheckDamage(ctx, BlockResult::kDecoded, -1, -1);
}

template <class Reader>
JobResult Damaged(const ReconstructionContext<Reader>& ctx) {
  JobResult r;
  r.status = Status::kDamaged;
  r.reason = ctx.damage_reason;
  r.damage = ctx.damage;
  return r;
}

template <class Reader>
JobResult Decoded(const PictureJob& job, const ReconstructionContext<Reader>& ctx) {
  JobResult r;
  r.consumed_bits = ctx.reader.ConsumedBits();
  r.shown = ShownPlanesOf(job.header);
  return r;
}

template <class Reader>
void StartPicture(ReconstructionContext<Reader>& ctx, const PictureJob& job) {
  ctx.dsp = job.dsp;
  StartBitReader(ctx.reader, job.data, job.size, job.header.bit_data_offset());
}

template <class Reader>
JobResult ShowReference(const PictureJob& job, const ReconstructionContext<Reader>& ctx) {
  FinishPicture(job);
  return Decoded(job, ctx);
}

// After an intra picture every macroblock counts as coded for deblocking.
template <class Reader>
JobResult FinishIntraPicture(const PictureJob& job, const ReconstructionContext<Reader>& ctx,
                             const Planes& decoded) {
  std::fill(job.map.begin(), job.map.end(), uint8_t{1});
  DeblockIfAsked(job, decoded.y);
  FinishPicture(job);
  return Decoded(job, ctx);
}

// Intra pictures of kinds A3 and A0 are decoded into the current planes and
// enter the reference as shown (deblocked).
template <class Reader>
JobResult FinishIntraIntoCurrent(const PictureJob& job, const ReconstructionContext<Reader>& ctx) {
  const JobResult result = FinishIntraPicture(job, ctx, job.current);
  CopyPlanes(job.reference, job.current, job.header);
  return result;
}

template <class Reader>
JobResult FinishDeltaPicture(const PictureJob& job, const ReconstructionContext<Reader>& ctx) {
  DeblockIfAsked(job, job.current.y);
  FinishPicture(job);
  return Decoded(job, ctx);
}

// Kind A1: an intra picture is decoded straight into the reference planes
// and shown from there.
template <class Reader>
JobResult DecodePictureA1(const PictureJob& job) {
  const PictureHeader& h = job.header;
  QuantTable luma, chroma;
  ScaleQuantTable(luma, h.scale, 50, kBaseLumaQuantTable);
  ScaleQuantTable(chroma, h.scale, 50, kBaseChromaQuantTable);
  ReconstructionContext<Reader> ctx;
  StartPicture(ctx, job);
  switch (h.type) {
    case PictureType::kIntra:
      if (!ReconstructIntraPictureA1(ctx, job.reference, SizeOf(h), luma, chroma)) return Damaged(ctx);
      return FinishIntraPicture(job, ctx, job.reference);
    case PictureType::kDelta:
      if (!ReadMacroblockMap(ctx, job.map) ||
          !ReconstructDeltaPictureA1(ctx, job.current, job.reference, job.map, SizeOf(h), luma,
                                     chroma)) {
        return Damaged(ctx);
      }
      return FinishDeltaPicture(job, ctx);
    case PictureType::kRepeat: break;
  }
  return ShowReference(job, ctx);
}

// Kind A3: intra pictures are decoded into the current planes, shown, and
// then copied into the reference planes as deblocked.
template <class Reader>
JobResult DecodePictureA3(const PictureJob& job) {
  const PictureHeader& h = job.header;
  ReconstructionContext<Reader> ctx;
  StartPicture(ctx, job);
  switch (h.type) {
    case PictureType::kIntra:
      if (!ReconstructIntraPictureA3(ctx, job.current, SizeOf(h), h.scale)) return Damaged(ctx);
      return FinishIntraIntoCurrent(job, ctx);
    case PictureType::kDelta:
      if (!ReadMacroblockMap(ctx, job.map) ||
          !ReconstructDeltaPictureA3(ctx, job.current, job.reference, job.map, SizeOf(h), h.scale)) {
        return Damaged(ctx);
      }
      return FinishDeltaPicture(job, ctx);
    case PictureType::kRepeat: break;
  }
  return ShowReference(job, ctx);
}

// Kind A0: three plane passes; all three run, whatever the earlier ones
// return, before the picture is judged.
template <class Reader>
JobResult DecodePictureA0(const PictureJob& job) {
  const PictureHeader& h = job.header;
  const int ph = h.padded_height(), pw = h.padded_width(), q = h.scale;
  const Planes& cur = job.current;
  const Planes& ref = job.reference;
  ReconstructionContext<Reader> ctx;
  StartPicture(ctx, job);
  switch (h.type) {
    case PictureType::kIntra: {
      const bool y = ReconstructIntraLumaA0(ctx, cur.y, ph, pw, q);
      const bool u = ReconstructIntraChromaA0(ctx, cur.u, ph / 2, pw / 2, q, 1);
      const bool v = ReconstructIntraChromaA0(ctx, cur.v, ph / 2, pw / 2, q, 2);
      if (!(y && u && v)) return Damaged(ctx);
      return FinishIntraIntoCurrent(job, ctx);
    }
    case PictureType::kDelta: {
      if (!ReadMacroblockMap(ctx, job.map)) return Damaged(ctx);
      const bool y = ReconstructDeltaLumaA0(ctx, cur.y, ref.y, job.map, ph, pw, q);
      const bool u = ReconstructDeltaChromaA0(ctx, cur.u, ref.u, job.map, ph / 2, pw / 2, q, 1);
      const bool v = ReconstructDeltaChromaA0(ctx, cur.v, ref.v, job.map, ph / 2, pw / 2, q, 2);
      if (!(y && u && v)) return Damaged(ctx);
      return FinishDeltaPicture(job, ctx);
    }
    case PictureType::kRepeat: break;
  }
  return ShowReference(job, ctx);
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

namespace {

template <class Reader>
JobResult RunPictureDriverWith(const PictureJob& job) {
  switch (job.header.kind) {
    case StreamKind::kA1: return DecodePictureA1<Reader>(job);
    case StreamKind::kA3: return DecodePictureA3<Reader>(job);
    case StreamKind::kA0: break;
  }
  return DecodePictureA0<Reader>(job);
}

}  // namespace

// The cached reader loads ahead of the bits it hands out, so it needs the
// data's real length.
JobResult RunPictureDriver(const PictureJob& job) {
  if (job.dsp->cached_bit_reader && job.size != SIZE_MAX) return RunPictureDriverWith<FastBitReader>(job);
  return RunPictureDriverWith<BitReader>(job);
}

}  // namespace zelk
