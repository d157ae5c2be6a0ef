// Writes what the C interface must reproduce: for every conformance stream
// and every output format, the MD5 of each picture's output image as the
// C++ API writes it with rows back to back, one line a picture:
//   stream-file format index md5
// (format as the C interface numbers it). Exits 77 when the conformance
// streams are missing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "zelk/decoder.h"
#include "zelk/zelk.h"

namespace {

struct Format {
  int c;
  zelk::OutputFormat cpp;
};
constexpr Format kFormats[] = {
    {ZELK_FORMAT_I420, zelk::OutputFormat::kI420}, {ZELK_FORMAT_BGR, zelk::OutputFormat::kBgr},
    {ZELK_FORMAT_RGB, zelk::OutputFormat::kRgb},   {ZELK_FORMAT_BGRA, zelk::OutputFormat::kBgra},
    {ZELK_FORMAT_RGBA, zelk::OutputFormat::kRgba}, {ZELK_FORMAT_YUY2, zelk::OutputFormat::kYuy2},
    {ZELK_FORMAT_UYVY, zelk::OutputFormat::kUyvy}, {ZELK_FORMAT_PACKED, zelk::OutputFormat::kPacked}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  if (const std::string missing = zelk::test::MissingShared(); !missing.empty()) {
    std::printf("skipped: %s\n", missing.c_str());
    return 77;
  }
  const std::vector<std::filesystem::path> streams = zelk::test::ConformanceStreamFiles();
  std::ofstream out(argv[1]);
  for (const std::filesystem::path& path : streams) {
    const std::vector<uint8_t> file = zelk::test::ReadFile(path.string());
    for (const Format& f : kFormats) {
      zelk::DecodeOptions options = zelk::test::ConformanceOptions(path);
      // Packed per the layout byte only where the vectors are packed: the
      // RGB streams' kind A1 pictures may name no packed order.
      if (f.cpp == zelk::OutputFormat::kPacked && options.output != f.cpp) continue;
      options.output = f.cpp;
      zelk::Decoder decoder;
      std::vector<uint8_t> image;
      for (size_t offset = 0, index = 0; offset < file.size(); ++index) {
        const std::span<const uint8_t> rest = std::span(file).subspan(offset);
        image.assign(zelk::OutputSize(zelk::ReadPictureHeader(rest).header, f.cpp), 0);
        const zelk::DecodeResult r = decoder.Decode(rest, options, image);
        if (!r.ok()) {
          std::fprintf(stderr, "%s: picture %zu: %s\n", path.c_str(), index, zelk::ReasonName(r.reason));
          return 1;
        }
        out << path.filename().string() << ' ' << f.c << ' ' << index << ' '
            << zelk::test::Md5Hex({{image.data(), image.size()}}) << '\n';
        offset += r.bytes;
      }
    }
  }
  return out ? 0 : 1;
}
