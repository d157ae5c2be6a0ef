// The whole decoder on the plain path (Settings::plain_kernels) and on the
// fastest one, and the picture driver with every kernel table: every
// conformance stream and error vector must give the same results, byte
// counts, damage, planes and output images.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "dsp/dsp.h"
#include "decoder/picture_driver.h"
#include "tests/support/test_support.h"
#include "zelk/decoder.h"

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

const fs::path kConformance = fs::path(ZELK_SHARED_DIR) / "conformance";

// The order in which a directory is listed is unspecified, so sorting makes the runs repeatable.
// The iterator throws when the directory doesn't exist; callers therefore check for the shared
// files first.
std::vector<fs::path> FilesIn(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == extension) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string PlanesMd5(const PictureView& p) {
  // The hash covers the whole padded planes, not just the visible picture, so differences in the
  // padding count too. Each chroma plane has a quarter of the luma bytes: half the width and half
  // the height.
  const size_t luma = size_t(p.luma_stride) * p.padded_height;
  return Md5Hex({{p.y, luma}, {p.u, luma / 4}, {p.v, luma / 4}});
}

void ExpectSameResult(const DecodeResult& plain, const DecodeResult& fast) {
  // These are non-fatal checks, so one failure lists every field that differs. The caller's trace
  // tells which file it was.
  EXPECT_EQ(plain.status, fast.status);
  EXPECT_EQ(plain.reason, fast.reason);
  EXPECT_EQ(plain.bytes, fast.bytes);
  EXPECT_EQ(plain.damage.macroblock, fast.damage.macroblock);
  EXPECT_EQ(plain.damage.plane, fast.damage.plane);
  EXPECT_EQ(plain.damage.byte_offset, fast.damage.byte_offset);
}

// Each stream in every output format, deblocked and not.
TEST(DecoderPaths, StreamsDecodeAlikeOnBothPaths) {
  ZELK_SKIP_WITHOUT_SHARED();
  const auto streams = FilesIn(kConformance / "streams", ".zelk");
  // An empty directory would let the loop pass without testing anything.
  ASSERT_FALSE(streams.empty());
  for (const fs::path& path : streams) {
    const std::vector<uint8_t> file = ReadFile(path.string());
    for (const OutputFormat format : {OutputFormat::kBgr24, OutputFormat::kPacked}) {
      for (const bool deblock : {false, true}) {
        SCOPED_TRACE(path.filename().string() + (deblock ? " deblocked" : "") +
                     (format == OutputFormat::kBgr24 ? " bgr" : " packed"));
        Settings plain_settings;
        plain_settings.plain_kernels = true;
        // Both decoders live for the whole stream, because delta pictures build on the reference
        // left by earlier ones.
        Decoder plain(plain_settings), fast;
        const DecodeOptions options{deblock, false, format};
        size_t offset = 0;
        while (offset < file.size()) {
          // Pictures carry no outer framing here. Each call gets the rest of the file, and the
          // decoder reports how much of it the picture used.
          const std::span<const uint8_t> rest(file.data() + offset, file.size() - offset);
          const HeaderInfo info = ReadPictureHeader(rest);
          // The output size is computed from the header, so a bad header has to stop the test
          // before that.
          ASSERT_EQ(info.status, Status::kDecoded);
          std::vector<uint8_t> plain_out(OutputSize(info.header, format)), fast_out(plain_out.size());
          const DecodeResult a = plain.Decode(rest, options, plain_out);
          const DecodeResult b = fast.Decode(rest, options, fast_out);
          ExpectSameResult(a, b);
          ASSERT_EQ(plain_out, fast_out);
          // Comparing the planes after each picture catches a difference where it arises, before
          // later delta pictures carry it further.
          ASSERT_EQ(PlanesMd5(plain.current()), PlanesMd5(fast.current()));
          ASSERT_EQ(PlanesMd5(plain.reference()), PlanesMd5(fast.reference()));
          // A failed picture ends this stream. Its results and planes have already been compared
          // above.
          if (!a.ok()) break;
          offset += a.bytes;
        }
      }
    }
  }
}

TEST(DecoderPaths, ErrorVectorsFailAlikeOnBothPaths) {
  ZELK_SKIP_WITHOUT_SHARED();
  const auto vectors = FilesIn(kConformance / "errors", ".bin");
  // The lower bound keeps a missing or partly filled set of vectors from passing unnoticed.
  ASSERT_GT(vectors.size(), 100u);
  for (const fs::path& path : vectors) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<uint8_t> bytes = ReadFile(path.string());
    // Output room for pictures up to 4 Mi luma samples; larger ones are
    // refused for want of it on both paths alike, before either decodes.
    Settings plain_settings;
    plain_settings.plain_kernels = true;
    Decoder plain(plain_settings), fast;
    const DecodeOptions options{true, false, OutputFormat::kBgr24};
    const HeaderInfo info = ReadPictureHeader(bytes);
    // 4 Mi luma samples are, for example, 2048x2048, which takes 12 MiB as BGR. A vector whose
    // header is refused gets an empty buffer, since its size fields can't be relied on.
    std::vector<uint8_t> plain_out(info.status == Status::kDecoded &&
                                           info.header.luma_size() <= (size_t{1} << 22)
                                       ? OutputSize(info.header, options.output)
                                       : 0);
    std::vector<uint8_t> fast_out(plain_out.size());
    ExpectSameResult(plain.Decode(bytes, options, plain_out), fast.Decode(bytes, options, fast_out));
    // The images are compared even when decoding fails, so both paths must also leave the same
    // bytes behind.
    EXPECT_EQ(plain_out, fast_out);
  }
}

// Every kernel table through the picture driver on every stream, picture by
// picture from the same planes, deblocked and not: each table's planes,
// images and results must be the plain table's (Decoder only ever runs the
// plain and the best one).
struct TableRun {
  // The planes carry over from picture to picture, and image holds only the latest one. After a
  // run they show the state at the end of the stream, while results has an entry for each picture.
  std::vector<uint8_t> current, reference, map, image;
  std::vector<JobResult> results;
};

TableRun DecodeWithTable(const Dsp& dsp, const std::vector<uint8_t>& file, const std::vector<size_t>& offsets,
                         bool deblock) {
  TableRun run;
  // The offsets mark boundaries, so there is one more than there are pictures: {0, 11, 30} means
  // pictures of 11 and 19 bytes.
  for (size_t i = 0; i + 1 < offsets.size(); ++i) {
    const std::span<const uint8_t> picture(file.data() + offsets[i], offsets[i + 1] - offsets[i]);
    const PictureHeader h = ReadPictureHeader(picture).header;
    const size_t set = h.luma_size() + 2 * h.chroma_size();
    // While the size stays the same, resize keeps the samples, and the next delta picture finds
    // its reference. New vectors start as zeros.
    run.current.resize(set);
    run.reference.resize(set);
    run.map.resize(h.macroblock_count());
    // Unlike the planes, the image is cleared for each picture, so no bytes from an earlier one
    // remain in it.
    run.image.assign(OutputSize(h, OutputFormat::kBgr24), 0);
    // Y, U and V share one vector, in that order. For 16x16 they start at 0, 256 and 320.
    auto planes = [&h](std::vector<uint8_t>& v) {
      return Planes{v.data(), v.data() + h.luma_size(), v.data() + h.luma_size() + h.chroma_size()};
    };
    PictureJob job;
    job.header = h;
    job.current = planes(run.current);
    job.reference = planes(run.reference);
    job.map = run.map;
    job.data = picture.data();
    job.size = picture.size();
    ResolveOutput(h, OutputFormat::kBgr24, std::span<uint8_t>(run.image), job.output);
    job.deblock = deblock;
    // The job only points to the table, the planes and the map, so all of them must stay alive
    // until the driver returns.
    job.dsp = &dsp;
    run.results.push_back(RunPictureDriver(job));
  }
  return run;
}

TEST(DecoderPaths, EveryKernelTableDecodesStreamsAlike) {
  ZELK_SKIP_WITHOUT_SHARED();
  for (const fs::path& path : FilesIn(kConformance / "streams", ".zelk")) {
    const std::vector<uint8_t> file = ReadFile(path.string());
    // A first pass with an ordinary decoder finds where each picture ends, as the driver is handed
    // one picture at a time. It asks for no output image and so needs no buffer.
    std::vector<size_t> offsets = {0};
    Decoder decoder;
    while (offsets.back() < file.size()) {
      const DecodeResult r = decoder.Decode({file.data() + offsets.back(), file.size() - offsets.back()},
                                            {false, false, OutputFormat::kNone});
      ASSERT_TRUE(r.ok());
      offsets.push_back(offsets.back() + r.bytes);
    }
    for (const bool deblock : {false, true}) {
      const TableRun plain = DecodeWithTable(PlainDsp(), file, offsets, deblock);
      // The first pair fixes the element type, a name and a pointer to a table, and the braced
      // entries after it convert to that.
      for (const auto& [name, dsp] : {std::pair{" sse2", Sse2Dsp()}, {" avx2", Avx2Dsp()}, {" avx512", Avx512Dsp()}}) {
        // A table can be null, and is then skipped; how many are compared depends on which ones
        // are available.
        if (!dsp) continue;
        SCOPED_TRACE(path.filename().string() + name + (deblock ? " deblocked" : ""));
        const TableRun fast = DecodeWithTable(*dsp, file, offsets, deblock);
        // The loop below indexes both lists, so unequal lengths must stop the test here.
        ASSERT_EQ(plain.results.size(), fast.results.size());
        for (size_t i = 0; i < plain.results.size(); ++i) {
          EXPECT_EQ(plain.results[i].status, fast.results[i].status) << "picture " << i;
          // Equal bit counts show that both runs read the same amount of data, which equal images
          // alone would not prove.
          EXPECT_EQ(plain.results[i].consumed_bits, fast.results[i].consumed_bits) << "picture " << i;
        }
        EXPECT_EQ(plain.current, fast.current);
        EXPECT_EQ(plain.reference, fast.reference);
        EXPECT_EQ(plain.image, fast.image);
      }
    }
  }
}

}  // namespace
}  // namespace zelk::test
