// Decodes the shared conformance vectors through both entry points and
// compares every picture's planes, output image, result and framing.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/test_support.h"
#include "zelk/decoder.h"
#include "zelkdec.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

const fs::path kConformance = fs::path(ZELK_SHARED_DIR) / "conformance";

// One line of a stream's .md5 file, with members in the order the columns are read. The offset and
// byte count frame the picture inside the stream. The result is compared both with the modern
// status cast to int and with the legacy return value.
struct ExpectedPicture {
  int index = 0;
  size_t offset = 0, bytes = 0;
  int result = 0;
  std::string current_md5, reference_md5, output_md5;
};

// Reads one picture per line, skipping blank lines and lines that start with '#'. A file that
// can't be opened gives an empty vector, not an error, and a line with too few columns leaves its
// remaining members zero or empty.
std::vector<ExpectedPicture> ReadMd5File(const fs::path& path) {
  std::ifstream in(path);
  std::vector<ExpectedPicture> pictures;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ExpectedPicture p;
    fields >> p.index >> p.offset >> p.bytes >> p.result >> p.current_md5 >> p.reference_md5 >>
        p.output_md5;
    pictures.push_back(p);
  }
  return pictures;
}

// Zeroed memory that is only paged in when touched, so that headers with
// huge sizes cost nothing until decoded.
struct LazyBuffer {
  std::unique_ptr<uint8_t, decltype(&std::free)> memory{nullptr, &std::free};
  size_t size = 0;
  // A request for zero bytes still allocates one, so that an empty output has a real address,
  // while size keeps the requested 0.
  explicit LazyBuffer(size_t n)
      : memory(static_cast<uint8_t*>(std::calloc(n ? n : 1, 1)), &std::free), size(n) {}
  uint8_t* data() const { return memory.get(); }
  std::span<uint8_t> span() const { return {memory.get(), size}; }
};

// Bytes that end where an inaccessible page begins, so that reading one
// byte past them faults.
class GuardedBytes {
 public:
  // Places the bytes flush against the end of the readable pages. With 4096-byte pages, 5000 bytes
  // round up to a room of 8192, the mapping is 12288 long and the data starts at 8192 - 5000 =
  // 3192. The start is therefore usually not page aligned.
  explicit GuardedBytes(std::span<const uint8_t> bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t room = (bytes.size() + page - 1) / page * page;
    length_ = room + page;
    void* map = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    // Stored before mprotect is tried, so that the destructor still unmaps the pages when the
    // guard fails and data_ stays null.
    base_ = static_cast<uint8_t*>(map);
    if (mprotect(base_ + room, page, PROT_NONE) != 0) return;
    data_ = base_ + room - bytes.size();
    std::copy(bytes.begin(), bytes.end(), data_);
  }
  ~GuardedBytes() {
    if (base_ != nullptr) munmap(base_, length_);
  }
  // The object owns its mapping; a copy would unmap the same pages a second time.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  // Null when the guard could not be set up.
  const uint8_t* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t length_ = 0;
};

// The parameter is the path of one stream; its expected values sit beside it under the same name
// with the extension .md5.
class ConformanceStream : public ::testing::TestWithParam<fs::path> {
 protected:
  void SetUp() override { ZELK_SKIP_WITHOUT_SHARED(); }
};

// Walks the stream as a caller would: each picture starts where the bytes reported for the one
// before ended. One decoder serves the whole stream, because its reference planes carry over
// between pictures.
TEST_P(ConformanceStream, ModernApiMatchesEveryPicture) {
  const fs::path path = GetParam();
  const std::vector<uint8_t> file = ReadFile(path.string());
  // replace_extension changes the path it is called on, so it works on a copy and leaves `path`
  // naming the stream.
  const auto expected = ReadMd5File(fs::path(path).replace_extension(".md5"));
  ASSERT_FALSE(expected.empty());

  Decoder decoder;
  const DecodeOptions options = ConformanceOptions(path);
  std::vector<uint8_t> output;
  size_t offset = 0;
  for (const ExpectedPicture& want : expected) {
    SCOPED_TRACE("picture " + std::to_string(want.index));
    // Stops the test at once, since after a framing error the later pictures would be decoded from
    // the wrong place.
    ASSERT_EQ(offset, want.offset);
    // The span runs to the end of the file, not of the picture, so the decoder has to find the
    // picture's end by itself.
    const std::span<const uint8_t> rest(file.data() + offset, file.size() - offset);
    const HeaderInfo info = ReadPictureHeader(rest);
    ASSERT_EQ(info.status, Status::kDecoded);
    // Sized from this picture's own header, because the digest below covers the whole vector and
    // surplus bytes would change it.
    output.resize(OutputSize(info.header, options.output));
    const DecodeResult r = decoder.Decode(rest, options, output);
    ASSERT_EQ(static_cast<int>(r.status), want.result) << ReasonName(r.reason);
    EXPECT_EQ(r.bytes, want.bytes);
    const PictureView cur = decoder.current(), ref = decoder.reference();
    // Strides and padded rows are hashed, so the padding must match too. A chroma plane has half
    // the stride and half the rows, hence a quarter of the luma bytes.
    const size_t luma = size_t(cur.luma_stride) * cur.padded_height, chroma = luma / 4;
    EXPECT_EQ(Md5Hex({{cur.y, luma}, {cur.u, chroma}, {cur.v, chroma}}), want.current_md5);
    EXPECT_EQ(Md5Hex({{ref.y, luma}, {ref.u, chroma}, {ref.v, chroma}}), want.reference_md5);
    EXPECT_EQ(Md5Hex({{output.data(), output.size()}}), want.output_md5);
    offset += r.bytes;
  }
  // The listed pictures must use up the file, with no bytes left over.
  EXPECT_EQ(offset, file.size());
}

// Here the caller owns the planes. They are sized from the first header and reused for all
// pictures, so a stream must keep its picture size. U and V follow Y without gaps, which lets one
// hash over the vector match the modern test's hash over three pieces.
TEST_P(ConformanceStream, LegacyEntryMatchesEveryPicture) {
  const fs::path path = GetParam();
  std::vector<uint8_t> file = ReadFile(path.string());
  const auto expected = ReadMd5File(fs::path(path).replace_extension(".md5"));
  const DecodeOptions options = ConformanceOptions(path);
  // It also keeps the `want.bytes + 1` bytes taken for the last picture inside the vector.
  file.push_back(0);  // the byte after the last picture's last bit
  const HeaderInfo first = ReadPictureHeader(file);
  ASSERT_EQ(first.status, Status::kDecoded);
  const PictureHeader& h = first.header;
  std::vector<uint8_t> cur(h.luma_size() + 2 * h.chroma_size());
  std::vector<uint8_t> ref(cur.size());
  uint8_t* cur_u = cur.data() + h.luma_size();
  uint8_t* ref_u = ref.data() + h.luma_size();
  std::vector<uint8_t> output(OutputSize(h, options.output));
  auto decoder = std::make_unique<CZELKDec>();
  for (const ExpectedPicture& want : expected) {
    SCOPED_TRACE("picture " + std::to_string(want.index));
    // The picture and the byte after its last bit, and nothing beyond:
    // the entry must not read past them.
    const GuardedBytes picture({file.data() + want.offset, want.bytes + 1});
    ASSERT_NE(picture.data(), nullptr);
    const int result = decoder->ZELKDecDll(cur.data(), cur_u, cur_u + h.chroma_size(), ref.data(),
                                           ref_u, ref_u + h.chroma_size(), picture.data(),
                                           output.data(), options.deblock,
                                           options.output == OutputFormat::kBgr24, options.watermark);
    ASSERT_EQ(result, want.result);
    EXPECT_EQ(Md5Hex({{cur.data(), cur.size()}}), want.current_md5);
    EXPECT_EQ(Md5Hex({{ref.data(), ref.size()}}), want.reference_md5);
    EXPECT_EQ(Md5Hex({{output.data(), output.size()}}), want.output_md5);
  }
}

// Both tests above run once for each stream path, named after it.
INSTANTIATE_TEST_SUITE_P(Streams, ConformanceStream, ::testing::ValuesIn(ConformanceStreamFiles()),
                         [](const auto& info) { return ConformanceTestName(info.param); });

// One line of expected.txt: a file, the options to decode it with and the outcome of each entry
// point. The legacy result stays text because "-" marks a vector that entry must not be given.
struct ErrorVector {
  std::string file;
  int deblock, rgb, watermark;
  int result;
  std::string reason;
  std::string legacy;
};

std::vector<ErrorVector> ReadErrorVectors() {
  std::ifstream in(kConformance / "errors" / "expected.txt");
  std::vector<ErrorVector> vectors;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ErrorVector v;
    fields >> v.file >> v.deblock >> v.rgb >> v.watermark >> v.result >> v.reason >> v.legacy;
    vectors.push_back(v);
  }
  return vectors;
}

// Output bytes a picture of these header bytes could need in any format.
size_t LargestOutput(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 10) return 0;
  // Height and width are big-endian 16-bit values: bytes 0x01 0x20 give 288.
  const size_t h = bytes[4] << 8 | bytes[5], w = bytes[6] << 8 | bytes[7];
  // The second term is four bytes for each pair of pixels, with an odd width rounded up. It wins
  // only at width 1, where it is 4 bytes a row against 3.
  return std::max(3 * w * h, 4 * ((w + 1) / 2) * h);
}

TEST(ConformanceErrors, ModernApiGivesListedResults) {
  ZELK_SKIP_WITHOUT_SHARED();
  const auto vectors = ReadErrorVectors();
  // A missing list would otherwise let the loop pass without decoding anything.
  ASSERT_GT(vectors.size(), 100u);
  for (const ErrorVector& v : vectors) {
    SCOPED_TRACE(v.file);
    const std::vector<uint8_t> bytes = ReadFile((kConformance / "errors" / v.file).string());
    // The vectors exercise the format's full 16-bit sizes.
    Decoder decoder(Settings{65535, 65535});
    DecodeOptions options;
    options.deblock = v.deblock != 0;
    options.watermark = v.watermark != 0;
    options.output = v.rgb ? OutputFormat::kBgr24 : OutputFormat::kPacked;
    LazyBuffer output(LargestOutput(bytes));
    const DecodeResult r = decoder.Decode(bytes, options, output.span());
    EXPECT_EQ(static_cast<int>(r.status), v.result);
    EXPECT_EQ(ReasonName(r.reason), v.reason);
  }
}

TEST(ConformanceErrors, LegacyEntryGivesListedResults) {
  ZELK_SKIP_WITHOUT_SHARED();
  int checked = 0;
  for (const ErrorVector& v : ReadErrorVectors()) {
    if (v.legacy == "-") continue;  // it would read past the file's bytes
    SCOPED_TRACE(v.file);
    std::vector<uint8_t> bytes = ReadFile((kConformance / "errors" / v.file).string());
    // The zeros let the header be parsed even from a very short file. Only one of the 16 goes into
    // the guarded copy: a 40-byte file grows to 56, and 56 - 15 = 41.
    bytes.resize(bytes.size() + 16, 0);
    // The file and the byte after it, which its last bit may lead the
    // reader to load, and nothing beyond.
    const GuardedBytes picture({bytes.data(), bytes.size() - 15});
    ASSERT_NE(picture.data(), nullptr);
    const HeaderInfo info = ReadPictureHeader(bytes);
    // Buffers for headers the legacy entry may accept (its map room bounds
    // them); refused ones touch nothing.
    const bool fits = info.header.macroblock_count() <= 2025;
    const size_t luma = fits ? info.header.luma_size() : 0;
    // Holds two sets of Y, U and V. For a luma size of 256, U starts at 256, V at 320 and the
    // reference at 384. The extra byte keeps the pointers non-null when luma is 0.
    std::vector<uint8_t> planes(2 * (luma + luma / 2) + 1);
    std::vector<uint8_t> output(fits ? LargestOutput(bytes) + 1 : 1);
    uint8_t* cur = planes.data();
    uint8_t* ref = cur + luma + luma / 2;
    // A new decoder for each vector keeps one failure from affecting the next result.
    CZELKDec decoder;
    const int result = decoder.ZELKDecDll(cur, cur + luma, cur + luma + luma / 4, ref, ref + luma,
                                          ref + luma + luma / 4, picture.data(), output.data(),
                                          v.deblock, v.rgb, v.watermark);
    EXPECT_EQ(std::to_string(result), v.legacy);
    ++checked;
  }
  // Counts only the vectors really run, so that too many "-" entries can't empty the test.
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace zelk::test
