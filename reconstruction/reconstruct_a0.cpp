// Kind A0 codes a picture plane by plane: the luma pass (four blocks per
// macroblock), then the U pass and the V pass (one block per macroblock).
// In a delta picture every coded macroblock carries one mode bit per plane.
#include <algorithm>

#include "coefficients/block_syntax_a3a0.h"
#include "dsp/block_places.h"
#include "reconstruction/reconstruction.h"
#include "reconstruction/sinks.h"

namespace zelk {
namespace {

constexpr int kLumaPlane = 0;

// Decodes `count` blocks of a pass in a row, intra or residual, then
// transforms and stores the ones decoded before any damage: decoding block
// by block would have stored them before meeting it. Block b goes to
// dst + offset[b], over ref + offset[b] for a residual one.
template <class Reader, class Sink>
BlockRun ReconstructBlocksA0(ReconstructionContext<Reader, Sink>& ctx, int plane, bool intra, uint8_t* dst,
                             const uint8_t* ref, ptrdiff_t stride, const ptrdiff_t* offset, int count,
                             const LevelTablesA0& levels) {
  const BlockRun run = intra ? DecodeIntraBlocksA0(ctx.blocks, count, levels.intra, ctx.reader)
                             : DecodeResidualBlocksA0(ctx.blocks, count, levels.residual, ctx.reader);
  ctx.sink.Blocks(plane, intra, ctx.blocks, run.stop(), run.dc_only(), dst, ref, stride, offset);
  return run;
}

// Luma macroblock at (mx, my): blocks top-left, top-right, bottom-left,
// bottom-right; residual blocks over `ref` unless `intra`.
template <class Reader, class Sink>
bool ReconstructLumaMacroblockA0(ReconstructionContext<Reader, Sink>& ctx, bool intra, uint8_t* cur,
                                 const uint8_t* ref, int width, int mx, int my, const LevelTablesA0& levels, int mb) {
  const MacroblockOffsets at = MacroblockOffsetsOf(width, mx, my);
  const BlockRun run = ReconstructBlocksA0(ctx, kLumaPlane, intra, cur, ref, width, at.luma, 4, levels);
  if (run.stop() == 4) return true;
  RecordDamage(ctx, run.result(), mb, kLumaPlane);
  return false;
}

// Reads a coded unit's mode bit: true for intra, false for residual.
template <class Reader, class Sink>
bool ReadModeBitA0(ReconstructionContext<Reader, Sink>& ctx, int mb, int plane, bool& intra) {
  intra = ReadBit(ctx.reader) != 0;
  return !CheckDamage(ctx, BlockResult::kDecoded, mb, plane);
}

}  // namespace

template <class Reader, class Sink>
bool ReconstructIntraLumaA0(ReconstructionContext<Reader, Sink>& ctx, uint8_t* cur, int height, int width,
                            const LevelTablesA0& levels) {
  for (int my = 0, mb = 0; my < height / 16; ++my) {
    for (int mx = 0; mx < width / 16; ++mx, ++mb) {
      if (!ReconstructLumaMacroblockA0(ctx, true, cur, cur, width, mx, my, levels, mb)) return false;
    }
  }
  return true;
}

// Two blocks of a row at a time, so that a kernel can transform them side by
// side.
template <class Reader, class Sink>
bool ReconstructIntraChromaA0(ReconstructionContext<Reader, Sink>& ctx, uint8_t* cur, int height, int width,
                              const LevelTablesA0& levels, int plane) {
  const int columns = width / 8;
  for (int by = 0; by < height / 8; ++by) {
    for (int bx = 0; bx < columns; bx += 2) {
      const ptrdiff_t at = ptrdiff_t{8 * by} * width + 8 * bx;
      const ptrdiff_t offset[2] = {at, at + 8};
      const int count = std::min(2, columns - bx);
      const BlockRun run = ReconstructBlocksA0(ctx, plane, true, cur, cur, width, offset, count, levels);
      if (run.stop() < count) {
        RecordDamage(ctx, run.result(), by * columns + bx + run.stop(), plane);
        return false;
      }
    }
  }
  return true;
}

template <class Reader, class Sink>
bool ReconstructDeltaLumaA0(ReconstructionContext<Reader, Sink>& ctx, uint8_t* cur, const uint8_t* ref,
                            std::span<const uint8_t> map, int height, int width, const LevelTablesA0& levels) {
  for (int my = 0, mb = 0; my < height / 16; ++my) {
    for (int mx = 0; mx < width / 16; ++mx, ++mb) {
      if (map[mb] == 0) {
        ctx.sink.CopySquare(16, cur, ref, width, MacroblockOffsetsOf(width, mx, my).luma[0]);
        continue;
      }
      bool intra = false;
      if (!ReadModeBitA0(ctx, mb, kLumaPlane, intra) ||
          !ReconstructLumaMacroblockA0(ctx, intra, cur, ref, width, mx, my, levels, mb)) {
        return false;
      }
    }
  }
  return true;
}

template <class Reader, class Sink>
bool ReconstructDeltaChromaA0(ReconstructionContext<Reader, Sink>& ctx, uint8_t* cur, const uint8_t* ref,
                              std::span<const uint8_t> map, int height, int width, const LevelTablesA0& levels,
                              int plane) {
  for (int by = 0, mb = 0; by < height / 8; ++by) {
    for (int bx = 0; bx < width / 8; ++bx, ++mb) {
      const ptrdiff_t offset = ptrdiff_t{8 * by} * width + 8 * bx;
      if (map[mb] == 0) {
        ctx.sink.CopySquare(8, cur, ref, width, offset);
        continue;
      }
      bool intra = false;
      if (!ReadModeBitA0(ctx, mb, plane, intra)) return false;
      const BlockRun run = ReconstructBlocksA0(ctx, plane, intra, cur, ref, width, &offset, 1, levels);
      if (run.stop() == 0) {
        RecordDamage(ctx, run.result(), mb, plane);
        return false;
      }
    }
  }
  return true;
}

#define ZELK_INSTANTIATE_A0(Reader, Sink)                                                                 \
  template bool ReconstructIntraLumaA0(ReconstructionContext<Reader, Sink>&, uint8_t*, int, int,              \
                                       const LevelTablesA0&);                                                 \
  template bool ReconstructIntraChromaA0(ReconstructionContext<Reader, Sink>&, uint8_t*, int, int,            \
                                         const LevelTablesA0&, int);                                          \
  template bool ReconstructDeltaLumaA0(ReconstructionContext<Reader, Sink>&, uint8_t*, const uint8_t*,        \
                                       std::span<const uint8_t>, int, int, const LevelTablesA0&);             \
  template bool ReconstructDeltaChromaA0(ReconstructionContext<Reader, Sink>&, uint8_t*, const uint8_t*,      \
                                         std::span<const uint8_t>, int, int, const LevelTablesA0&, int);
ZELK_INSTANTIATE_A0(BitReader, SampleSink)
ZELK_INSTANTIATE_A0(FastBitReader, SampleSink)
ZELK_INSTANTIATE_A0(LazyBitReader, SampleSink)
ZELK_INSTANTIATE_A0(BitReader, CountSink)
ZELK_INSTANTIATE_A0(FastBitReader, CountSink)
#undef ZELK_INSTANTIATE_A0

}  // namespace zelk
