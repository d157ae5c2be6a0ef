#include "decoder/frame_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace zelk {
FrameMemory::~FrameMemory() {
  for (const Block& b : blocks_) {
    if (b.size == 0) {
      std::free(b.base);
    } else {
      munmap(b.base, b.size);
    }
  }
}

#ifdef ZELK_FRAME_MEMORY_PIECES

uint8_t* FrameMemory::Take(size_t bytes) {
  try {
    blocks_.reserve(blocks_.size() + 1);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  auto* piece = static_cast<uint8_t*>(std::calloc(std::max<size_t>(bytes, 1), 1));
  if (piece) blocks_.push_back({piece, 0});
  return piece;
}

#else

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// A block holds several frames, so that few of them end in a partly used
// huge page; untouched pages of the last block cost nothing.
constexpr size_t kLeastBlock = size_t{8} << 20;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

// The block starts on a huge page boundary: a mapping one huge page longer,
// less what lies before the first boundary and after the block.
bool FrameMemory::AddBlock(size_t least) {
  if (least > SIZE_MAX - 2 * kHugePage) return false;
  const size_t size = RoundUp(std::max(least, kLeastBlock), kHugePage);
  try {
    blocks_.reserve(blocks_.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  auto* start = static_cast<uint8_t*>(mapped);
  auto* base = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(start), kHugePage));
  uint8_t* end = start + size + kHugePage;
  if (base > start) munmap(start, size_t(base - start));
  if (base + size < end) munmap(base + size, size_t(end - (base + size)));
  // Only advice: where the kernel has no huge pages to give, 4 KiB pages do.
  madvise(base, size, MADV_HUGEPAGE);
  blocks_.push_back({base, size});
  used_ = 0;
  return true;
}

uint8_t* FrameMemory::Take(size_t bytes) {
  bytes = RoundUp(std::max<size_t>(bytes, 1), 64);
  if (blocks_.empty() || blocks_.back().size - used_ < bytes) {
    if (!AddBlock(bytes)) return nullptr;
  }
  uint8_t* p = blocks_.back().base + used_;
  used_ += bytes;
  return p;
}

#endif

}  // namespace zelk
