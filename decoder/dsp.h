// Table of the decoder's kernels. Every entry has a plain version; faster
// versions for a CPU replace entries and must give the same bytes.
#ifndef ZELK_DECODER_DSP_H_
#define ZELK_DECODER_DSP_H_

#include <cstddef>
#include <cstdint>

namespace zelk {

struct Dsp {
  void (*inverse_dct)(int16_t* block);
  void (*put_block)(uint8_t* dst, ptrdiff_t stride, const int16_t* block);
  void (*add_block)(uint8_t* dst, const uint8_t* ref, ptrdiff_t stride, const int16_t* block);
  // Bit data is read through FastBitReader where the data's length is
  // known, through BitReader otherwise.
  bool cached_bit_reader;
};

// The plain versions only.
const Dsp& PlainDsp();
// The fastest versions this CPU runs.
const Dsp& BestDsp();

}  // namespace zelk

#endif  // ZELK_DECODER_DSP_H_
