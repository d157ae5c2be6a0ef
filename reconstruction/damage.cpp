// Where a picture's decoding stopped, and why.
#include <algorithm>

#include "reconstruction/reconstruction.h"
#include "reconstruction/sinks.h"

namespace zelk {

template <class Reader, class Sink>
void RecordDamage(ReconstructionContext<Reader, Sink>& ctx, BlockResult result, int mb, int plane) {
  // The initial value stands after an overrun, because the switch is skipped and even a kDecoded
  // result then counts as damage.
  Reason reason = Reason::kEndOfData;
  if (!ctx.reader.Overrun()) {
    switch (result) {
      // With no overrun a decoded block leaves the context untouched.
      case BlockResult::kDecoded: return;
      case BlockResult::kRunPastRange: reason = Reason::kRunPastRange; break;
      case BlockResult::kLevelAtLastPosition: reason = Reason::kLevelAtLastPosition; break;
      case BlockResult::kLevelTooLarge: reason = Reason::kLevelTooLarge; break;
    }
  }
  // kNone doubles as the mark that nothing is recorded yet, so the reason and its position are
  // written together.
  if (ctx.damage_reason == Reason::kNone) {
    ctx.damage_reason = reason;
    ctx.damage.macroblock = mb;
    ctx.damage.plane = plane;
    // Capped at the data size: a position of 12 in 10 bytes is recorded as 10.
    ctx.damage.byte_offset = std::min(ctx.reader.BytePosition(), ctx.reader.size);
  }
}

// The body lives in this file, so other files can link only the pairs listed here.
template void RecordDamage(ReconstructionContext<BitReader, SampleSink>&, BlockResult, int, int);
template void RecordDamage(ReconstructionContext<FastBitReader, SampleSink>&, BlockResult, int, int);
template void RecordDamage(ReconstructionContext<LazyBitReader, SampleSink>&, BlockResult, int, int);
template void RecordDamage(ReconstructionContext<BitReader, CountSink>&, BlockResult, int, int);
template void RecordDamage(ReconstructionContext<FastBitReader, CountSink>&, BlockResult, int, int);

}  // namespace zelk
