/*
 * Turns a picture's coded bits into planes, or only feeds them to a counting sink, depending on
 * the context's sink type. WalkPicture picks a walker by stream kind; the walker prepares
 * quantiser tables from the header's scale, reads the macroblock map if the picture is a delta,
 * then runs reconstruction. Reader, sink and level tables live in the shared context, so steps
 * must run in stream order. False means the picture is damaged.
 */
#include "decoder/picture_walk.h"

#include "coefficients/quant_tables_a1.h"
#include "reconstruction/sinks.h"

namespace zelk {
namespace {

// One bit per macroblock in raster order, 1 for coded.
template <class Reader, class Sink>
bool ReadMacroblockMap(ReconstructionContext<Reader, Sink>& ctx, std::span<uint8_t> map) {
  // Each map byte takes one bit, so the span's length decides how many bits are consumed and where
  // the block data is taken to start.
  for (uint8_t& byte : map) byte = static_cast<uint8_t>(ReadBit(ctx.reader));
  // One check covers the whole map; if it fails, neither the sink nor reconstruction sees the map.
  if (CheckDamage(ctx, BlockResult::kDecoded, -1, -1)) return false;
  ctx.sink.Map(map);
  return true;
}

// The tables of the picture's quantiser; residual ones for delta pictures
// only.
template <class Tables>
Tables& BuildLevelTables(Tables& tables, const PictureHeader& h) {
  tables.intra.Build(h.scale);
  // For an intra picture the residual tables are left as they were, so intra code must not read
  // them.
  if (h.type == PictureType::kDelta) tables.residual.Build(h.scale);
  return tables;
}

template <class Reader, class Sink>
bool WalkA1(ReconstructionContext<Reader, Sink>& ctx, const PictureHeader& h, const Planes& cur, const Planes& ref,
            std::span<uint8_t> map) {
  QuantTable luma, chroma;
  ScaleQuantTable(luma, h.scale, 50, kBaseLumaQuantTable);
  ScaleQuantTable(chroma, h.scale, 50, kBaseChromaQuantTable);
  const PictureSize size{h.padded_height(), h.padded_width()};
  // Intra pictures are rebuilt straight into the reference planes and leave `cur` untouched, which
  // ShownPlanesOf relies on.
  if (h.type == PictureType::kIntra) return ReconstructIntraPictureA1(ctx, ref, size, luma, chroma);
  return ReadMacroblockMap(ctx, map) && ReconstructDeltaPictureA1(ctx, cur, ref, map, size, luma, chroma);
}

template <class Reader, class Sink>
bool WalkA3(ReconstructionContext<Reader, Sink>& ctx, const PictureHeader& h, const Planes& cur, const Planes& ref,
            std::span<uint8_t> map) {
  const PictureSize size{h.padded_height(), h.padded_width()};
  LevelTablesA3& levels = BuildLevelTables(ctx.levels_a3, h);
  if (h.type == PictureType::kIntra) return ReconstructIntraPictureA3(ctx, cur, size, levels);
  return ReadMacroblockMap(ctx, map) && ReconstructDeltaPictureA3(ctx, cur, ref, map, size, levels);
}

template <class Reader, class Sink>
bool WalkA0(ReconstructionContext<Reader, Sink>& ctx, const PictureHeader& h, const Planes& cur, const Planes& ref,
            std::span<uint8_t> map) {
  const int ph = h.padded_height(), pw = h.padded_width();
  const LevelTablesA0& levels = BuildLevelTables(ctx.levels_a0, h);
  if (h.type == PictureType::kIntra) {
    // Separate statements make all three planes run even after one fails; joining the calls with
    // && would skip the later ones.
    const bool y = ReconstructIntraLumaA0(ctx, cur.y, ph, pw, levels);
    const bool u = ReconstructIntraChromaA0(ctx, cur.u, ph / 2, pw / 2, levels, 1);
    const bool v = ReconstructIntraChromaA0(ctx, cur.v, ph / 2, pw / 2, levels, 2);
    return y && u && v;
  }
  if (!ReadMacroblockMap(ctx, map)) return false;
  const bool y = ReconstructDeltaLumaA0(ctx, cur.y, ref.y, map, ph, pw, levels);
  const bool u = ReconstructDeltaChromaA0(ctx, cur.u, ref.u, map, ph / 2, pw / 2, levels, 1);
  const bool v = ReconstructDeltaChromaA0(ctx, cur.v, ref.v, map, ph / 2, pw / 2, levels, 2);
  return y && u && v;
}

}  // namespace

template <class Reader, class Sink>
bool WalkPicture(ReconstructionContext<Reader, Sink>& ctx, const PictureHeader& h, const Planes& cur,
                 const Planes& ref, std::span<uint8_t> map) {
  // A repeat picture reads no bits and leaves planes and map alone.
  if (h.type == PictureType::kRepeat) return true;
  switch (h.kind) {
    case StreamKind::kA1: return WalkA1(ctx, h, cur, ref, map);
    case StreamKind::kA3: return WalkA3(ctx, h, cur, ref, map);
    case StreamKind::kA0: break;
  }
  return WalkA0(ctx, h, cur, ref, map);
}

// The template is defined in this source file, so a reader and sink pair used elsewhere needs its
// own line here or it will not link.
template bool WalkPicture(ReconstructionContext<BitReader, SampleSink>&, const PictureHeader&, const Planes&,
                          const Planes&, std::span<uint8_t>);
template bool WalkPicture(ReconstructionContext<FastBitReader, SampleSink>&, const PictureHeader&, const Planes&,
                          const Planes&, std::span<uint8_t>);
template bool WalkPicture(ReconstructionContext<LazyBitReader, SampleSink>&, const PictureHeader&, const Planes&,
                          const Planes&, std::span<uint8_t>);
template bool WalkPicture(ReconstructionContext<BitReader, CountSink>&, const PictureHeader&, const Planes&,
                          const Planes&, std::span<uint8_t>);
template bool WalkPicture(ReconstructionContext<FastBitReader, CountSink>&, const PictureHeader&, const Planes&,
                          const Planes&, std::span<uint8_t>);

}  // namespace zelk
