// The walk over one picture's bit data, by kind and picture type: the
// macroblock map of a delta picture, then the macroblocks (kinds A1 and
// A3) or the three plane passes (kind A0). The picture drivers run it with
// a SampleSink, inspection with a CountSink (reconstruction/sinks.h), so
// both read and judge the bits in the same way.
#ifndef ZELK_DECODER_PICTURE_WALK_H_
#define ZELK_DECODER_PICTURE_WALK_H_

#include <cstdint>
#include <span>

#include "dsp/planes.h"
#include "reconstruction/reconstruction.h"
#include "zelk/decoder.h"

namespace zelk {

// Walks the picture of header `h` from the context's reader. Kind A1 intra
// pictures are rebuilt in `ref`, the other intra and the delta pictures in
// `cur`; `map` (h.macroblock_count() bytes) receives a delta picture's map
// as reconstruction leaves it. A repeat picture has no bits to walk. False
// when the picture is damaged; the context says where. Kind A0 runs all
// three passes, whatever the earlier ones find, as its damage rules need.
template <class Reader, class Sink>
bool WalkPicture(ReconstructionContext<Reader, Sink>& ctx, const PictureHeader& h, const Planes& cur,
                 const Planes& ref, std::span<uint8_t> map);

}  // namespace zelk

#endif  // ZELK_DECODER_PICTURE_WALK_H_
