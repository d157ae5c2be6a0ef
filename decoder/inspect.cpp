// A parse-only walk over a picture's bit data: the same bit reader, block
// syntaxes, mode bits and damage rules as the drivers, with the samples left
// out, so that the counts and the byte length agree with what decoding the
// picture gives.
#include "zelk/inspect.h"

#include <vector>

#include "coefficients/block_syntax_a1.h"
#include "coefficients/block_syntax_a3a0.h"
#include "reconstruction/macroblock_picture.h"

namespace zelk {
namespace {

// Block syntaxes of one picture, by kind; index 0..5 is the block's place in
// a macroblock (A1 takes the chroma matrix for 4 and 5).
struct BlockParser {
  StreamKind kind;
  int quantiser;
  QuantTable luma, chroma;

  explicit BlockParser(const PictureHeader& h) : kind(h.kind), quantiser(h.scale) {
    if (kind != StreamKind::kA1) return;
    ScaleQuantTable(luma, h.scale, 50, kBaseLumaQuantTable);
    ScaleQuantTable(chroma, h.scale, 50, kBaseChromaQuantTable);
  }
  BlockResult Parse(int16_t* block, bool intra, int index, BitReader& r) const {
    switch (kind) {
      case StreamKind::kA1: {
        const QuantTable& q = index < 4 ? luma : chroma;
        return intra ? DecodeIntraBlockA1(block, q, r) : DecodeResidualBlockA1(block, q, r);
      }
      case StreamKind::kA3:
        return intra ? DecodeIntraBlockA3(block, quantiser, r) : DecodeResidualBlockA3(block, quantiser, r);
      case StreamKind::kA0: break;
    }
    return intra ? DecodeIntraBlockA0(block, quantiser, r) : DecodeResidualBlockA0(block, quantiser, r);
  }
};

// The plain reader: the walk's speed does not matter, its exactness does.
using Context = ReconstructionContext<BitReader>;

struct Walk {
  Context ctx;
  const BlockParser& parser;
  MacroblockCounts counts;

  // `blocks` blocks of macroblock `mb` in `plane` (0 for the interleaved
  // kinds, whose blocks 4 and 5 are U and V).
  bool ParseBlocks(bool intra, int first, int blocks, int mb, int plane) {
    for (int b = first; b < first + blocks; ++b) {
      const BlockResult result = parser.Parse(ctx.blocks[0], intra, b, ctx.reader);
      const int at_plane = plane != 0 ? plane : (b < 4 ? 0 : b - 3);
      if (CheckDamage(ctx, result, mb, at_plane)) return false;
    }
    return true;
  }
  bool ReadMap(std::vector<uint8_t>& map) {
    for (uint8_t& bit : map) {
      bit = static_cast<uint8_t>(ReadBit(ctx.reader));
      counts.coded += bit;
    }
    return !CheckDamage(ctx, BlockResult::kDecoded, -1, -1);
  }
  void Count(bool intra) { ++(intra ? counts.intra : counts.residual); }
};

bool ParseInterleavedDelta(Walk& w, const std::vector<uint8_t>& map) {
  for (int mb = 0; mb < static_cast<int>(map.size()); ++mb) {
    if (!map[mb]) {
      ++w.counts.copied;
      continue;
    }
    const MacroblockMode mode = ReadMacroblockMode(w.ctx.reader);
    if (CheckDamage(w.ctx, BlockResult::kDecoded, mb, 0)) return false;
    if (mode == MacroblockMode::kCopy) {
      ++w.counts.copied;
      continue;
    }
    const bool intra = mode == MacroblockMode::kIntra;
    if (!w.ParseBlocks(intra, 0, 6, mb, 0)) return false;
    w.Count(intra);
  }
  return true;
}

// Kind A0: a pass per plane, four blocks per macroblock in luma and one in
// each chroma plane, each coded unit led by its own mode bit.
bool ParsePlanePassA0(Walk& w, const std::vector<uint8_t>* map, int count, int plane) {
  for (int mb = 0; mb < count; ++mb) {
    bool intra = true;
    if (map) {
      if (!(*map)[mb]) continue;
      intra = ReadBit(w.ctx.reader) != 0;
      if (CheckDamage(w.ctx, BlockResult::kDecoded, mb, plane)) return false;
    }
    if (!w.ParseBlocks(intra, 0, plane == 0 ? 4 : 1, mb, plane)) return false;
    if (plane == 0 && map) w.Count(intra);
  }
  return true;
}

bool ParsePlanesA0(Walk& w, const std::vector<uint8_t>* map, uint32_t count) {
  const int n = static_cast<int>(count);
  return ParsePlanePassA0(w, map, n, 0) && ParsePlanePassA0(w, map, n, 1) &&
         ParsePlanePassA0(w, map, n, 2);
}

bool ParsePicture(Walk& w, const PictureHeader& h) {
  const auto count = static_cast<uint32_t>(h.macroblock_count());
  switch (h.type) {
    case PictureType::kRepeat:
      w.counts.copied = count;
      return true;
    case PictureType::kIntra:
      w.counts.coded = w.counts.intra = count;
      if (h.kind == StreamKind::kA0) return ParsePlanesA0(w, nullptr, count);
      for (uint32_t mb = 0; mb < count; ++mb) {
        if (!w.ParseBlocks(true, 0, 6, static_cast<int>(mb), 0)) return false;
      }
      return true;
    case PictureType::kDelta: break;
  }
  std::vector<uint8_t> map(count);
  if (!w.ReadMap(map)) return false;
  if (h.kind != StreamKind::kA0) return ParseInterleavedDelta(w, map);
  // Kind A0 has no copy mode: every coded macroblock is intra or residual.
  w.counts.copied = count - w.counts.coded;
  return ParsePlanesA0(w, &map, count);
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
  const BlockParser parser(h);
  Walk walk{{}, parser, {}};
  StartBitReader(walk.ctx.reader, picture.data(), picture.size(), h.bit_data_offset());
  if (!ParsePicture(walk, h)) {
    out.status = Status::kDamaged;
    out.reason = walk.ctx.damage_reason;
    out.damage = walk.ctx.damage;
    return out;
  }
  out.status = Status::kDecoded;
  out.bytes = h.bit_data_offset() + (walk.ctx.reader.ConsumedBits() + 7) / 8;
  out.macroblocks = walk.counts;
  return out;
}

}  // namespace zelk
