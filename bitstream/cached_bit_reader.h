// The two cached readers, which share the code readers built on Need,
// PeekBits and SkipBits: FastBitReader where the data's length is known,
// LazyBitReader where it is not.
#ifndef ZELK_BITSTREAM_CACHED_BIT_READER_H_
#define ZELK_BITSTREAM_CACHED_BIT_READER_H_

#include <type_traits>

#include "bitstream/fast_bit_reader.h"
#include "bitstream/lazy_bit_reader.h"

namespace zelk {

template <class Reader>
concept CachedBitReader = std::is_same_v<Reader, FastBitReader> || std::is_same_v<Reader, LazyBitReader>;

}  // namespace zelk

#endif  // ZELK_BITSTREAM_CACHED_BIT_READER_H_
