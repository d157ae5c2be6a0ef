// Cached bit reader: the same bits, results, consumed counts and overrun as
// BitReader, read through a 64-bit cache refilled a word at a time.
//
// The cache holds `count` unread bits left-aligned; the bits below them are
// zeros or, after TopUp, the data bits that follow. It only ever loads
// bytes below `size`; bytes at or past `size` enter it as zeros, just as
// BitReader's loads yield zero there. Because it loads ahead, it is only
// used where `size` is the real length of the data: the legacy entry
// (size = SIZE_MAX) has LazyBitReader, which loads no byte beyond the one
// after the last bit consumed.
#ifndef ZELK_BITSTREAM_FAST_BIT_READER_H_
#define ZELK_BITSTREAM_FAST_BIT_READER_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bitstream/bit_cache.h"

namespace zelk {

struct FastBitReader {
  const uint8_t* data = nullptr;
  size_t size = 0;   // bytes that may be loaded
  size_t next = 0;   // index of the next byte to enter the cache
  size_t start = 0;  // index of the first byte of bit data
  uint64_t cache = 0;
  int count = 0;     // valid bits in `cache`, 0..64

  size_t ConsumedBits() const { return (next - start) * 8 - static_cast<size_t>(count); }
  // True once a bit has been consumed from a byte at or past `size`: the
  // absolute bit position has passed size * 8.
  bool Overrun() const { return next * 8 - static_cast<size_t>(count) > size * 8; }
  // Index of the byte holding the next bit.
  size_t BytePosition() const { return start + ConsumedBits() / 8; }
};

// Hands a working copy's moving state back to the reader it was copied
// from, field by field straight from registers.
inline void TakeStateOf(FastBitReader& reader, const FastBitReader& copy) {
  reader.next = copy.next;
  reader.cache = copy.cache;
  reader.count = copy.count;
}

// Tops the cache up to 56..63 bits with the eight bytes from `next`, whatever
// the count, so that a decoding loop can do it at fixed steps without a branch
// that the code lengths make hard to predict. Its load's address comes from
// the top-up before, so only the shift into the cache waits for the count.
// False, doing nothing, when fewer than eight bytes from `next` lie below
// `size`: the caller then uses Need. It leaves the bits of the partial byte
// behind the cached ones in place, data bits below `size` that the next
// load brings again at the same place; readers that look below the count
// (ReadRiceCode) clear them first.
inline bool TopUp(FastBitReader& reader) {
  if (reader.next + 8 > reader.size) [[unlikely]] return false;
  uint64_t word;
  std::memcpy(&word, reader.data + reader.next, 8);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  // Whole bytes only: (63 - count) / 8 of them fit beside `count` bits.
  reader.cache |= word >> reader.count;
  reader.next += static_cast<size_t>(63 - reader.count) >> 3;
  reader.count |= 56;
  return true;
}

// Fills the cache to at least 56 bits. Eight bytes at once while they all lie
// below `size`, byte by byte (zeros past `size`) near the end.
inline void Refill(FastBitReader& reader) {
  if (TopUp(reader)) {
    reader.cache &= ~uint64_t{0} << (64 - reader.count);
    return;
  }
  while (reader.count <= 56) {
    const uint64_t byte = reader.next < reader.size ? reader.data[reader.next] : 0;
    reader.cache |= byte << (56 - reader.count);
    reader.count += 8;
    ++reader.next;
  }
}

inline void StartBitReader(FastBitReader& reader, const uint8_t* data, size_t size, size_t start) {
  reader.data = data;
  reader.size = size;
  reader.start = start;
  reader.next = start;
  reader.cache = 0;
  reader.count = 0;
  Refill(reader);
}

// Makes sure at least `n` (<= 56) bits are cached.
inline void Need(FastBitReader& reader, int n) {
  if (reader.count < n) Refill(reader);
}

// Moves to absolute bit `position` of the data.
inline void SeekBit(FastBitReader& reader, size_t position) {
  reader.next = position / 8;
  reader.cache = 0;
  reader.count = 0;
  Refill(reader);
  SkipBits(reader, static_cast<int>(position % 8));
}

// Rice code with parameter k (0..3): the count of leading zeros gives the
// prefix in one step when the whole code is cached; longer prefixes go on
// cache by cache. q wraps as BitReader's 32-bit counter does. A prefix that
// reaches the end of the data ends as BitReader's does: once it has consumed
// one zero from past `size`, with the value 0.
inline uint32_t ReadRiceCode(int k, FastBitReader& reader) {
  Need(reader, 32);
  reader.cache &= ~uint64_t{0} << (64 - reader.count);  // see TopUp
  const size_t prefix_start = reader.next * 8 - static_cast<size_t>(reader.count);
  uint64_t q = 0;
  // Bits past `size` are all zero, so a set bit in the cache is real data.
  while (reader.cache == 0) {
    q += static_cast<uint64_t>(reader.count);
    if (reader.next >= reader.size) {
      SeekBit(reader, std::max(prefix_start, reader.size * 8) + 1);
      return 0;
    }
    reader.count = 0;
    Refill(reader);
  }
  const int zeros = std::countl_zero(reader.cache);
  // Two steps: with the one bit last in a full cache, zeros + 1 is 64, one
  // more than a 64-bit shift may take.
  SkipBits(reader, zeros);
  SkipBits(reader, 1);
  return (static_cast<uint32_t>(q + static_cast<uint64_t>(zeros)) << k) + ReadBits(reader, k);
}

}  // namespace zelk

#endif  // ZELK_BITSTREAM_FAST_BIT_READER_H_
