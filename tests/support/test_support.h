// Helpers shared by the tests: a bit writer to state pictures bit by bit,
// file reading, MD5, and the test data folder ZELK_SHARED_DIR.
#ifndef ZELK_TESTS_TEST_SUPPORT_H_
#define ZELK_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "zelk/decoder.h"

namespace zelk::test {

// Appends bits most significant first, as the format reads them.
class BitWriter {
 public:
  BitWriter& Bits(std::initializer_list<int> bits) {
    for (int b : bits) Bit(b);
    return *this;
  }
  BitWriter& Bit(int b) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    ++count_;
    return *this;
  }
  // `n` bits of `value`, most significant first.
  BitWriter& Value(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((value >> i) & 1);
    return *this;
  }
  BitWriter& Rice(uint32_t value, int k) {
    for (uint32_t q = value >> k; q > 0; --q) Bit(0);
    Bit(1);
    return Value(value & ((1u << k) - 1), k);
  }
  size_t bit_count() const { return count_; }
  // The bytes written, followed by `padding` zero bytes.
  std::vector<uint8_t> Bytes(size_t padding = 0) const {
    std::vector<uint8_t> out = bytes_;
    out.resize(out.size() + padding, 0);
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// True in a build under AddressSanitizer or ThreadSanitizer, whose shadow
// memory, quarantine and allocators change what memory tests measure.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kSanitized = false;
#endif

// Header bytes of a picture: marker x3, type, H, W, byte 8, layout, and for
// kinds A3/A0 the filler byte 10.
std::vector<uint8_t> PictureHeaderBytes(uint8_t kind, uint8_t type, int height, int width,
                                        uint8_t scale, uint8_t layout);

std::vector<uint8_t> ReadFile(const std::string& path);

// ZELK_SHARED_DIR/relative: the conformance vectors (conformance/) and clips
// (media/) that live beside the project, not in it.
std::filesystem::path SharedPath(const std::string& relative);
// Empty when ZELK_SHARED_DIR holds conformance/streams/ and media/, else
// the reason to skip.
std::string MissingShared();

// Skips the running test, from its body or its fixture's SetUp(), when the
// test data is missing (a clone without ../shared beside it).
#define ZELK_SKIP_WITHOUT_SHARED()                                                             \
  if (const std::string zelk_missing = ::zelk::test::MissingShared(); !zelk_missing.empty()) \
  GTEST_SKIP() << zelk_missing

// The conformance stream files, vNN-KIND-HxW-DRW.zelk, in name order. When
// the folder is missing, the folder itself stands in for them, so that a
// suite over the streams still has one test, which skips.
std::vector<std::filesystem::path> ConformanceStreamFiles();
// The flags a conformance stream's name gives (DRW: deblocking, RGB output
// instead of packed, watermark).
DecodeOptions ConformanceOptions(const std::filesystem::path& stream);
// A conformance stream's name as a test name ('-' is not allowed there).
std::string ConformanceTestName(const std::filesystem::path& stream);
std::string Md5Hex(std::initializer_list<std::pair<const uint8_t*, size_t>> parts);

}  // namespace zelk::test

#endif  // ZELK_TESTS_TEST_SUPPORT_H_
