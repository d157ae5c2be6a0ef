// Cached bit reader for data of unknown length: the same bits, results,
// consumed counts and overrun as BitReader, read through a 64-bit cache,
// but it loads a byte only once the bits read so far show that BitReader
// loads it too.
//
// BitReader loads the byte holding its next bit as soon as the one before is
// used up, so after any read it has loaded every byte up to the one holding
// the next bit. This reader loads bytes only for bits a code is certain to
// consume (Need), and for the zeros of a Rice prefix that go on past the
// cache, so it never loads a byte that BitReader, reading the same data,
// does not. That is what the legacy entry needs, whose callers promise no
// byte beyond the one after the picture's last bit.
//
// Code tables peek at more bits than are cached: the cache holds `count`
// unread bits left-aligned and every bit below them zero, so the table's
// user can tell whether an entry was read from real bits only
// (coefficients/level_loop.h).
#ifndef ZELK_BITSTREAM_LAZY_BIT_READER_H_
#define ZELK_BITSTREAM_LAZY_BIT_READER_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "bitstream/bit_cache.h"

namespace zelk {

struct LazyBitReader {
  const uint8_t* data = nullptr;
  size_t size = 0;   // bytes that may be loaded; SIZE_MAX when unknown
  size_t next = 0;   // index of the next byte to enter the cache
  size_t start = 0;  // index of the first byte of bit data
  uint64_t cache = 0;
  int count = 0;     // valid bits in `cache`, 0..64

  size_t BitPosition() const { return next * 8 - static_cast<size_t>(count); }
  size_t ConsumedBits() const { return BitPosition() - start * 8; }
  // True once a bit has been consumed from a byte at or past `size`; in
  // bytes, so that size = SIZE_MAX cannot wrap.
  bool Overrun() const { return (BitPosition() + 7) / 8 > size; }
  size_t BytePosition() const { return BitPosition() / 8; }
};

inline void TakeStateOf(LazyBitReader& reader, const LazyBitReader& copy) {
  reader.next = copy.next;
  reader.cache = copy.cache;
  reader.count = copy.count;
}

inline void LoadNextByte(LazyBitReader& reader) {
  const uint64_t byte = reader.next < reader.size ? reader.data[reader.next] : 0;
  reader.cache |= byte << (56 - reader.count);
  reader.count += 8;
  ++reader.next;
}

inline void StartBitReader(LazyBitReader& reader, const uint8_t* data, size_t size, size_t start) {
  reader.data = data;
  reader.size = size;
  reader.start = start;
  reader.next = start;
  reader.cache = 0;
  reader.count = 0;
}

// Loads the byte at `next` when `load` (0 or 1) is 1; when it is 0, a zero
// byte enters the cache and the count stays. The byte's address comes from
// `next` alone, not from `load`: the compiler makes the choice a jump, so a
// loop whose proofs go either way pays a missed jump now and then instead
// of waiting for each proof before its load can start.
inline void LoadNextByteIf(LazyBitReader& reader, uint32_t load) {
  static constexpr uint8_t kZero = 0;
  const uint8_t* from = load && reader.next < reader.size ? reader.data + reader.next : &kZero;
  const uint64_t byte = *from;
  reader.cache |= byte << (56 - reader.count);
  reader.count += static_cast<int>(8 * load);
  reader.next += load;
}

// Makes sure at least `n` (<= 56) bits are cached. Only for bits the caller
// will consume: each byte it loads holds one of them.
inline void Need(LazyBitReader& reader, int n) {
  while (reader.count < n) LoadNextByte(reader);
}

// Rice code with parameter k (0..3), the prefix by counting leading zeros.
// While the cache holds only zeros, they all belong to the prefix, which goes
// on into the next byte, so that byte is loaded. q wraps as BitReader's
// 32-bit counter does. A prefix that reaches the end of the data ends as
// BitReader's does: once it has consumed one zero from past `size`, with the
// value 0; the bits it passes there are zeros, so nothing is loaded.
inline uint32_t ReadRiceCode(int k, LazyBitReader& reader) {
  const size_t prefix_start = reader.BitPosition();
  uint64_t q = 0;
  Need(reader, 1);
  while (reader.cache == 0) {
    q += static_cast<uint64_t>(reader.count);
    if (reader.next >= reader.size) {
      const size_t stop = std::max(prefix_start, reader.size * 8) + 1;
      reader.next = (stop + 7) / 8;
      reader.count = static_cast<int>(reader.next * 8 - stop);
      return 0;
    }
    reader.count = 0;
    LoadNextByte(reader);
  }
  const int zeros = std::countl_zero(reader.cache);
  SkipBits(reader, zeros + 1);
  return (static_cast<uint32_t>(q + static_cast<uint64_t>(zeros)) << k) + ReadBits(reader, k);
}

}  // namespace zelk

#endif  // ZELK_BITSTREAM_LAZY_BIT_READER_H_
