// Intra and delta picture reconstruction of the three stream kinds.
#ifndef ZELK_RECONSTRUCTION_RECONSTRUCTION_H_
#define ZELK_RECONSTRUCTION_RECONSTRUCTION_H_

#include <cstdint>
#include <span>

#include "bitstream/bit_reader.h"
#include "bitstream/fast_bit_reader.h"
#include "bitstream/lazy_bit_reader.h"
#include "coefficients/block_result.h"
#include "coefficients/dequantised_pairs.h"
#include "coefficients/quant_tables_a1.h"
#include "dsp/planes.h"
#include "zelk/result.h"

namespace zelk {

struct PictureSize {
  int padded_height = 0;  // multiple of 16
  int padded_width = 0;   // multiple of 16
  int rows() const { return padded_height / 16; }
  int columns() const { return padded_width / 16; }
};

// Everything one picture's walk works with besides the planes. Reader is
// BitReader (the reference), FastBitReader (data of known length) or
// LazyBitReader (the legacy entry, whose data has no length); Sink (sinks.h)
// is SampleSink for decoding with any of them, or CountSink, with BitReader
// or FastBitReader, for inspection.
template <class Reader, class Sink>
struct ReconstructionContext {
  Reader reader;
  Sink sink;
  // All zero between block runs (block_run.h).
  alignas(32) int16_t blocks[6][64] = {};
  // The picture's dequantised code pairs, built by the walk for the
  // picture's quantiser: kind A3's or kind A0's, intra and, in delta
  // pictures, residual.
  LevelTablesA3 levels_a3;
  LevelTablesA0 levels_a0;
  // The first damage met; later passes of kind A0 keep it.
  Reason damage_reason = Reason::kNone;
  Damage damage;
};

// Records damage at macroblock `mb` of `plane`: the end of data when the
// reader has run past it (end of data wins: the bits behind it were never
// there), `result`'s reason otherwise. Only the first damage is kept.
template <class Reader, class Sink>
void RecordDamage(ReconstructionContext<Reader, Sink>& ctx, BlockResult result, int mb, int plane);

// True, with the damage recorded, when the reader has run past the data or
// `result` failed the block.
template <class Reader, class Sink>
bool CheckDamage(ReconstructionContext<Reader, Sink>& ctx, BlockResult result, int mb, int plane) {
  if (result == BlockResult::kDecoded && !ctx.reader.Overrun()) [[likely]] return false;
  RecordDamage(ctx, result, mb, plane);
  return true;
}

template <class Reader, class Sink>
bool ReconstructIntraPictureA1(ReconstructionContext<Reader, Sink>& ctx, const Planes& dst, PictureSize size,
                               const QuantTable& luma, const QuantTable& chroma);
template <class Reader, class Sink>
bool ReconstructDeltaPictureA1(ReconstructionContext<Reader, Sink>& ctx, const Planes& cur, const Planes& ref,
                               std::span<uint8_t> map, PictureSize size, const QuantTable& luma,
                               const QuantTable& chroma);

template <class Reader, class Sink>
bool ReconstructIntraPictureA3(ReconstructionContext<Reader, Sink>& ctx, const Planes& cur, PictureSize size,
                               const LevelTablesA3& levels);
template <class Reader, class Sink>
bool ReconstructDeltaPictureA3(ReconstructionContext<Reader, Sink>& ctx, const Planes& cur, const Planes& ref,
                               std::span<uint8_t> map, PictureSize size, const LevelTablesA3& levels);

// Kind A0 passes work on one plane; chroma passes take the chroma plane's
// size (padded height / 2, padded width / 2).
template <class Reader, class Sink>
bool ReconstructIntraLumaA0(ReconstructionContext<Reader, Sink>& ctx, uint8_t* cur, int height, int width,
                            const LevelTablesA0& levels);
template <class Reader, class Sink>
bool ReconstructIntraChromaA0(ReconstructionContext<Reader, Sink>& ctx, uint8_t* cur, int height, int width,
                              const LevelTablesA0& levels, int plane);
template <class Reader, class Sink>
bool ReconstructDeltaLumaA0(ReconstructionContext<Reader, Sink>& ctx, uint8_t* cur, const uint8_t* ref,
                            std::span<const uint8_t> map, int height, int width, const LevelTablesA0& levels);
template <class Reader, class Sink>
bool ReconstructDeltaChromaA0(ReconstructionContext<Reader, Sink>& ctx, uint8_t* cur, const uint8_t* ref,
                              std::span<const uint8_t> map, int height, int width, const LevelTablesA0& levels,
                              int plane);

}  // namespace zelk

#endif  // ZELK_RECONSTRUCTION_RECONSTRUCTION_H_
