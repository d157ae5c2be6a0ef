// Memory for the parallel decoder's frames and plane sets, in large blocks
// that the kernel backs with 2 MiB pages where it can. A window of 720 x 480
// frames spans thousands of 4 KiB pages, each faulted in on its first
// touch and each a TLB entry while it is decoded into; in huge pages they
// are a few dozen.
#ifndef ZELK_DECODER_FRAME_MEMORY_H_
#define ZELK_DECODER_FRAME_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

// AddressSanitizer sees an overrun of a piece only when the piece is an
// allocation of its own.
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_FRAME_MEMORY_PIECES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_FRAME_MEMORY_PIECES 1
#endif
#endif

namespace zelk {

class FrameMemory {
 public:
  FrameMemory() = default;
  ~FrameMemory();
  FrameMemory(const FrameMemory&) = delete;
  FrameMemory& operator=(const FrameMemory&) = delete;

  // `bytes` bytes, aligned as malloc aligns at least, zero until first
  // written, valid while the object lives (nothing is given back before);
  // null when memory ran out.
  uint8_t* Take(size_t bytes);

 private:
  struct Block {
    uint8_t* base;
    size_t size;  // of the mapping; 0 for a piece of its own (calloc)
  };
  std::vector<Block> blocks_;
#ifndef ZELK_FRAME_MEMORY_PIECES
  // A mapped block of at least `least` bytes.
  bool AddBlock(size_t least);

  size_t used_ = 0;  // of the last block
#endif
};

}  // namespace zelk

#endif  // ZELK_DECODER_FRAME_MEMORY_H_
