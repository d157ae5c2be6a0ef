// Decodes a stream file (pictures back to back) with the bounded API and
// writes the shown pictures as a Y4M 4:2:0 file.
//
//   zelk_decode_example IN.zelk OUT.y4m
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "zelk/decoder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.zelk OUT.y4m\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> stream{std::istreambuf_iterator<char>(in), {}};
  std::FILE* out = std::fopen(argv[2], "wb");
  // Reading through istreambuf_iterator goes to the stream buffer and leaves the stream's state
  // bits alone, so `in` here still tells whether the file opened, not that its end was reached.
  if (!in || !out) {
    std::fprintf(stderr, "cannot open input or output\n");
    return 1;
  }
  zelk::Decoder decoder;
  zelk::DecodeOptions options;
  options.output = zelk::OutputFormat::kNone;  // read the planes directly
  size_t offset = 0;
  int pictures = 0;
  while (offset < stream.size()) {
    // The decoder is given all the bytes left, not one picture's, and r.bytes says how many the
    // picture took; that count alone finds the next picture's start.
    const zelk::DecodeResult r = decoder.Decode(
        std::span<const uint8_t>(stream).subspan(offset), options);
    if (!r.ok()) {
      std::fprintf(stderr, "picture %d at byte %zu: %s\n", pictures, offset,
                   zelk::ReasonName(r.reason));
      return 1;
    }
    const zelk::PictureView v = decoder.shown();
    if (pictures == 0) std::fprintf(out, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", v.width, v.height);
    std::fputs("FRAME\n", out);
    // Chroma sides round up so that an odd size keeps its last column and row: 17x9 luma has 9x5
    // chroma.
    const int cw = (v.width + 1) / 2, ch = (v.height + 1) / 2;
    for (int y = 0; y < v.height; ++y) std::fwrite(v.y + size_t(y) * v.luma_stride, 1, v.width, out);
    for (const uint8_t* plane : {v.u, v.v}) {
      for (int y = 0; y < ch; ++y) std::fwrite(plane + size_t(y) * v.chroma_stride, 1, cw, out);
    }
    offset += r.bytes;
    ++pictures;
  }
  std::fclose(out);
  std::printf("%d pictures decoded\n", pictures);
  return 0;
}
