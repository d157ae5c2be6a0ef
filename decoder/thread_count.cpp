#include "decoder/thread_count.h"

#include <algorithm>

namespace zelk {

constexpr int64_t kSamplesPerWorker = 32 * 32;

size_t WorkersWorthIt(const PictureHeader& geometry) {
  return size_t(std::max<int64_t>(1, PictureSamples(geometry) / kSamplesPerWorker));
}

}  // namespace zelk
