// Memory that cannot be had is an error the caller is told of, not the end
// of the process: the picture is refused with kOutOfMemory. The address
// space is limited for the test, so that the planes of the largest picture
// cannot be mapped.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <unistd.h>

#include "tests/support/test_support.h"
#include "zelk/decoder.h"
#include "zelk/parallel.h"

namespace zelk::test {
namespace {

// Limits the address space to what the process maps now and 256 MiB more,
// for the life of the object.
class AddressSpaceLimit {
 public:
  AddressSpaceLimit() {
    getrlimit(RLIMIT_AS, &saved_);
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limited = saved_;
    limited.rlim_cur = pages * size_t(sysconf(_SC_PAGESIZE)) + (size_t{256} << 20);
    active_ = pages > 0 && setrlimit(RLIMIT_AS, &limited) == 0;
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  bool active_ = false;
};

// An intra picture of 65535 x 65535 samples: 6 GiB of planes.
std::vector<uint8_t> HugeIntraPicture() {
  std::vector<uint8_t> picture = PictureHeaderBytes(0xA3, 0xA0, 65535, 65535, 8, 0);
  picture.push_back(0xFF);
  return picture;
}

TEST(OutOfMemory, DecoderAndParallelDecoderReportIt) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' allocators end the process on a failed allocation";
  const Settings huge{65535, 65535};
  const std::vector<uint8_t> picture = HugeIntraPicture();
  const DecodeOptions planes{.output = OutputFormat::kNone};
  AddressSpaceLimit limit;
  if (!limit.active()) GTEST_SKIP() << "the address space cannot be limited here";

  Decoder decoder(huge);
  const DecodeResult r = decoder.Decode(picture, planes);
  EXPECT_EQ(r.status, Status::kRefused);
  EXPECT_EQ(r.reason, Reason::kOutOfMemory);
  EXPECT_STREQ(ReasonName(r.reason), "out-of-memory");
  EXPECT_EQ(decoder.current().y, nullptr);

  // The workers' frames fail, and so does the caller's own attempt.
  ParallelDecoder parallel(picture, planes, 2, huge);
  ParallelPicture p;
  EXPECT_FALSE(parallel.Next(p));
  EXPECT_EQ(parallel.end().stop, ParallelStop::kNotDecoded);
  EXPECT_EQ(parallel.end().result.reason, Reason::kOutOfMemory);
}

}  // namespace
}  // namespace zelk::test
