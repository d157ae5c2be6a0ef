// Most-significant-bit-first bit writer, the mirror of the decoder's reader,
// with the format's Rice, level and run codes (their bits: dsp/level_bits.h).
#ifndef ZELK_ENCODER_BIT_WRITER_H_
#define ZELK_ENCODER_BIT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/level_bits.h"

namespace zelk::enc {

// A code's bits: the low `count` bits of `value`, most significant first.
struct Field {
  uint64_t value;
  int count;
};

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out), size_(out.size()) {}

  // The low `count` (0..32) bits of `value`, most significant first.
  void Put(uint32_t value, int count) {
    // At most 31 bits wait in `bits_`, so the shift keeps all of them.
    bits_ = bits_ << count | (value & ((uint64_t{1} << count) - 1));
    pending_ += count;
    if (pending_ >= 32) {
      pending_ -= 32;
      PutWord(static_cast<uint32_t>(bits_ >> pending_));
    }
  }
  void PutBit(uint32_t bit) { Put(bit & 1u, 1); }
  // q zero bits, a one bit, then the k low bits of m: one field where it
  // fits in 32 bits.
  void PutRice(uint32_t m, int k) {
    uint32_t q = m >> k;
    if (q + 1 + k <= 32) {
      Put(1u << k | (m & ((1u << k) - 1)), static_cast<int>(q) + 1 + k);
      return;
    }
    for (; q >= 31; q -= 31) Put(0, 31);
    Put(1, static_cast<int>(q) + 1);
    Put(m & ((1u << k) - 1), k);
  }
  // Level L != 0 as its code value v (L > 0: 2L, L < 0: -2L - 1): v 1 and 2
  // as "0 b", larger v as "1" and a Rice code (k = 2) of v - 3.
  void PutLevel(int level) { PutAfter(Field{0, 0}, level); }
  // `first`'s bits, then level L's code: one field where both fit in 64
  // bits, chosen without branches between the short and the long code,
  // since the sign and size of levels follow no pattern.
  void PutAfter(Field first, int level) {
    const uint32_t v = static_cast<uint32_t>(level) << 1 ^ static_cast<uint32_t>(level >> 31);
    const bool long_code = v > 2;
    // "1", q zero bits, a one bit and the two low bits of v - 3.
    const uint32_t q = long_code ? (v - 3) >> 2 : 0;
    if (q > 28) {
      PutField(first);
      PutBit(1);
      PutRice(v - 3, 2);
      return;
    }
    const uint32_t code = long_code ? 1u << (q + 3) | 4u | ((v - 3) & 3u) : v - 1;
    const int count = long_code ? static_cast<int>(q) + 4 : 2;
    PutField({first.value << count | code, first.count + count});
  }
  // The low `count` (0..64) bits of `value`.
  void PutField(Field f) {
    if (f.count > 32) {
      Put(static_cast<uint32_t>(f.value >> 32), f.count - 32);
      Put(static_cast<uint32_t>(f.value), 32);
    } else {
      Put(static_cast<uint32_t>(f.value), f.count);
    }
  }
  // Writes the bits still waiting, the last byte padded with 0 bits. The
  // bits reach `out` 32 at a time; the last ones only here.
  void Finish() {
    out_.resize(size_);
    for (; pending_ >= 8; pending_ -= 8) out_.push_back(static_cast<uint8_t>(bits_ >> (pending_ - 8)));
    if (pending_ > 0) out_.push_back(static_cast<uint8_t>(bits_ << (8 - pending_)));
    pending_ = 0;
    size_ = out_.size();
  }

 private:
  // Words go into room made ahead in `out_`, a chunk at a time, so a word
  // costs a store and no call; Finish trims `out_` to what was written.
  void PutWord(uint32_t word) {
    if (out_.size() < size_ + 4) out_.resize(2 * size_ + 4096);
    uint8_t* at = out_.data() + size_;
    at[0] = static_cast<uint8_t>(word >> 24);
    at[1] = static_cast<uint8_t>(word >> 16);
    at[2] = static_cast<uint8_t>(word >> 8);
    at[3] = static_cast<uint8_t>(word);
    size_ += 4;
  }

  std::vector<uint8_t>& out_;
  size_t size_;  // bytes of `out_` written
  uint64_t bits_ = 0;  // the low `pending_` bits are not yet in out_
  int pending_ = 0;
};

}  // namespace zelk::enc

#endif  // ZELK_ENCODER_BIT_WRITER_H_
