// Most-significant-bit-first bit writer, the mirror of the decoder's reader,
// with the format's Rice, level and run codes.
#ifndef ZELK_ENCODER_BIT_WRITER_H_
#define ZELK_ENCODER_BIT_WRITER_H_

#include <cstdint>
#include <vector>

namespace zelk::enc {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

  // The low `count` (0..32) bits of `value`, most significant first.
  void Put(uint32_t value, int count) {
    // At most 7 bits wait in `bits_`, so the shift keeps all of them.
    bits_ = bits_ << count | (value & ((uint64_t{1} << count) - 1));
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      out_.push_back(static_cast<uint8_t>(bits_ >> pending_));
    }
  }
  void PutBit(uint32_t bit) { Put(bit & 1u, 1); }
  // q zero bits, a one bit, then the k low bits of m.
  void PutRice(uint32_t m, int k) {
    uint32_t q = m >> k;
    for (; q >= 31; q -= 31) Put(0, 31);
    Put(1, static_cast<int>(q) + 1);
    Put(m & ((1u << k) - 1), k);
  }
  // Level L != 0 as its code value v (L > 0: 2L, L < 0: -2L - 1): v 1 and 2
  // as "0 b", larger v as "1" and a Rice code (k = 2) of v - 3.
  void PutLevel(int level) {
    const uint32_t v = level > 0 ? 2u * level : 2u * -level - 1;
    if (v <= 2) {
      Put(v - 1, 2);
    } else {
      PutBit(1);
      PutRice(v - 3, 2);
    }
  }
  // Writes the bits still waiting, the last byte padded with 0 bits. Whole
  // bytes reach `out` as they fill; the last part of one only here.
  void Finish() {
    if (pending_ > 0) out_.push_back(static_cast<uint8_t>(bits_ << (8 - pending_)));
    pending_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t bits_ = 0;  // the low `pending_` bits are not yet in out_
  int pending_ = 0;
};

// Bits of a Rice code with parameter k, and of a level's code.
inline int RiceBits(uint32_t m, int k) { return static_cast<int>(m >> k) + 1 + k; }
inline int LevelBits(int level) {
  const uint32_t v = level > 0 ? 2u * level : 2u * -level - 1;
  return v <= 2 ? 2 : 1 + RiceBits(v - 3, 2);
}

}  // namespace zelk::enc

#endif  // ZELK_ENCODER_BIT_WRITER_H_
