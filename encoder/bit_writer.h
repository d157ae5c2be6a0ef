// Most-significant-bit-first bit writer, the mirror of the decoder's reader,
// with the format's Rice, level and run codes (their bits: dsp/level_bits.h).
#ifndef ZELK_ENCODER_BIT_WRITER_H_
#define ZELK_ENCODER_BIT_WRITER_H_

#include <cstdint>
#include <vector>

#include "dsp/level_bits.h"

namespace zelk::enc {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

  // The low `count` (0..32) bits of `value`, most significant first.
  void Put(uint32_t value, int count) {
    // At most 31 bits wait in `bits_`, so the shift keeps all of them.
    bits_ = bits_ << count | (value & ((uint64_t{1} << count) - 1));
    pending_ += count;
    if (pending_ >= 32) {
      pending_ -= 32;
      const uint32_t word = static_cast<uint32_t>(bits_ >> pending_);
      const uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                                static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
      out_.insert(out_.end(), bytes, bytes + 4);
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
  // Writes the bits still waiting, the last byte padded with 0 bits. The
  // bits reach `out` 32 at a time; the last ones only here.
  void Finish() {
    for (; pending_ >= 8; pending_ -= 8) out_.push_back(static_cast<uint8_t>(bits_ >> (pending_ - 8)));
    if (pending_ > 0) out_.push_back(static_cast<uint8_t>(bits_ << (8 - pending_)));
    pending_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t bits_ = 0;  // the low `pending_` bits are not yet in out_
  int pending_ = 0;
};

}  // namespace zelk::enc

#endif  // ZELK_ENCODER_BIT_WRITER_H_
