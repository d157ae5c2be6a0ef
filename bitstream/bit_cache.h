// Reading from a 64-bit cache whose top `count` bits are the data's next
// bits, most significant first: the part the cached readers share. Each
// reader supplies Need(reader, n), which puts at least n bits in the cache
// its own way (FastBitReader eight bytes at a time, LazyBitReader only the
// bytes the code being read must use).
#ifndef ZELK_BITSTREAM_BIT_CACHE_H_
#define ZELK_BITSTREAM_BIT_CACHE_H_

#include <concepts>
#include <cstdint>

namespace zelk {

template <class Reader>
concept BitCache = requires(Reader& reader) {
  { reader.cache } -> std::same_as<uint64_t&>;
  { reader.count } -> std::same_as<int&>;
};

// The top `n` (1..56) bits of the cache; Need(n) first, so that they are
// all cached bits. (Below the cached ones LazyBitReader keeps zeros, which
// its code tables rely on; FastBitReader may keep the data's next bits.)
template <BitCache Reader>
inline uint32_t PeekBits(const Reader& reader, int n) {
  return static_cast<uint32_t>(reader.cache >> (64 - n));
}

template <BitCache Reader>
inline void SkipBits(Reader& reader, int n) {
  reader.cache <<= n;
  reader.count -= n;
}

template <BitCache Reader>
inline uint32_t ReadBit(Reader& reader) {
  Need(reader, 1);
  const uint32_t bit = PeekBits(reader, 1);
  SkipBits(reader, 1);
  return bit;
}

// `n` (0..24) bits as an unsigned number, most significant first.
template <BitCache Reader>
inline uint32_t ReadBits(Reader& reader, int n) {
  if (n == 0) return 0;
  Need(reader, n);
  const uint32_t bits = PeekBits(reader, n);
  SkipBits(reader, n);
  return bits;
}

}  // namespace zelk

#endif  // ZELK_BITSTREAM_BIT_CACHE_H_
