// Most-significant-bit-first bit reader over one compressed picture.
//
// The reader keeps one current byte and loads the next byte as soon as the
// last bit of the current one is read. It never loads a byte at or beyond
// `size`: such a load yields 0, and consuming a bit of it marks the reader as
// overrun, which the callers report as damaged data. The legacy entry, which
// has no length, gives `size` = SIZE_MAX and so reads exactly the bytes the
// bit data leads to.
#ifndef ZELK_BITSTREAM_BIT_READER_H_
#define ZELK_BITSTREAM_BIT_READER_H_

#include <cstddef>
#include <cstdint>

namespace zelk {

struct BitReader {
  const uint8_t* data = nullptr;
  size_t size = 0;      // bytes that may be loaded
  size_t position = 0;  // index of the next byte to load
  size_t start = 0;     // index of the first byte of bit data
  uint32_t bits_left = 0;  // unread bits of `current`, 1..8
  uint8_t current = 0;

  // Bits consumed since StartBitReader.
  size_t ConsumedBits() const { return (position - 1 - start) * 8 + (8 - bits_left); }
  // True once a bit has been consumed from a byte at or past `size`.
  bool Overrun() const {
    return position > size && (position - 1 > size || bits_left < 8);
  }
  // Index of the byte holding the next bit.
  size_t BytePosition() const { return position - 1; }
};

// Hands a working copy's moving state back to the reader it was copied from.
inline void TakeStateOf(BitReader& reader, const BitReader& copy) {
  reader.position = copy.position;
  reader.bits_left = copy.bits_left;
  reader.current = copy.current;
}

inline uint8_t LoadByte(const BitReader& reader, size_t index) {
  return index < reader.size ? reader.data[index] : 0;
}

inline void StartBitReader(BitReader& reader, const uint8_t* data, size_t size, size_t start) {
  reader.data = data;
  reader.size = size;
  reader.start = start;
  reader.current = LoadByte(reader, start);
  reader.position = start + 1;
  reader.bits_left = 8;
}

inline uint32_t ReadBit(BitReader& reader) {
  const uint32_t bit = (reader.current >> (reader.bits_left - 1)) & 1u;
  if (--reader.bits_left == 0) {
    reader.current = LoadByte(reader, reader.position);
    ++reader.position;
    reader.bits_left = 8;
  }
  return bit;
}

// Rice code with parameter k: q zero bits, a one bit, then k bits r; value
// q * 2^k + r in 32-bit arithmetic. A prefix that runs off the end of the
// data stops there with the reader overrun.
inline uint32_t ReadRiceCode(int k, BitReader& reader) {
  uint32_t q = 0;
  while (ReadBit(reader) == 0) {
    ++q;
    if (reader.Overrun()) return 0;
  }
  uint32_t r = 0;
  for (int i = k - 1; i >= 0; --i) r += ReadBit(reader) << i;
  return (q << k) + r;
}

}  // namespace zelk

#endif  // ZELK_BITSTREAM_BIT_READER_H_
