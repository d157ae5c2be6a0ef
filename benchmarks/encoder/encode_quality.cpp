// Prints bits per pixel and PSNR-Y of the three stream kinds at several
// scales, predicted and intra-only, next to libjpeg-turbo at several
// qualities (4:2:0, from the same YUV planes), over the bundled clips.
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "benchmarks/encoder/clip.h"

namespace zelk::bench {
namespace {

struct Row {
  double bits_per_pixel;
  double psnr_y;
};

// Takes the summed error, not the mean: an error equal to the number of samples is a mean square
// of 1 and gives about 48.13 dB. Identical pictures give infinity instead of a division by zero.
double Psnr(double squared_error, double samples) {
  return squared_error == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * samples / squared_error);
}

// Rows of `a` must be packed at `width` bytes, as a clip's luma is; only `b` may have a wider
// stride.
double LumaError(const uint8_t* a, const uint8_t* b, ptrdiff_t b_stride, int width, int height) {
  double sum = 0;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const int d = a[r * width + c] - b[r * b_stride + c];
      sum += d * d;
    }
  }
  return sum;
}

// Measures the loss on the encoder's own reconstruction, so no decoder runs. The error is pooled
// over all frames before the logarithm, which makes the result the PSNR of the mean error, not the
// mean of the frames' PSNRs.
Row EncodeZelk(const Clip& clip, StreamKind kind, int scale, int intra_period) {
  const EncoderSettings s = SettingsFor(clip, kind, scale, intra_period);
  Encoder encoder(s);
  double bits = 0, error = 0;
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    bits += 8.0 * static_cast<double>(encoder.Encode(clip.Picture(i)).bytes.size());
    // Must be read before the next Encode call, so that it is compared with the frame it was made
    // from.
    const PictureView r = encoder.reconstruction();
    error += LumaError(clip.Y(i), r.y, r.luma_stride, s.width, s.height);
  }
  // One luma sample is one pixel, so this is the divisor for the bits too, although they include
  // the chroma.
  const double samples = static_cast<double>(clip.luma_size()) * static_cast<double>(clip.frames.size());
  return {bits / samples, Psnr(error, samples)};
}

Row EncodeJpeg(const Clip& clip, int quality) {
  tjhandle compressor = tjInitCompress();
  tjhandle decompressor = tjInitDecompress();
  const int w = clip.format.width, h = clip.format.height;
  // Padding of 1 packs the rows: at an even width such as 720 the luma stride is the width, which
  // LumaError is given below.
  std::vector<uint8_t> decoded(tjBufSizeYUV2(w, 1, h, TJSAMP_420));
  double bits = 0, error = 0;
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    const unsigned char* planes[3] = {clip.Y(i), clip.U(i), clip.V(i)};
    const int strides[3] = {w, clip.format.chroma_width(), clip.format.chroma_width()};
    // A null pointer and size 0 make the library allocate the JPEG buffer, so each frame has to
    // release it with tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompressFromYUVPlanes(compressor, planes, w, strides, h, TJSAMP_420, &jpeg, &size,
                                quality, TJFLAG_ACCURATEDCT) != 0 ||
        tjDecompressToYUV2(decompressor, jpeg, size, decoded.data(), w, 1, h, TJFLAG_ACCURATEDCT) != 0) {
      std::fprintf(stderr, "libjpeg-turbo: %s\n", tjGetErrorStr2(compressor));
      tjFree(jpeg);
      break;
    }
    bits += 8.0 * static_cast<double>(size);
    error += LumaError(clip.Y(i), decoded.data(), w, w, h);
    tjFree(jpeg);
  }
  tjDestroy(compressor);
  tjDestroy(decompressor);
  const double samples = static_cast<double>(clip.luma_size()) * static_cast<double>(clip.frames.size());
  return {bits / samples, Psnr(error, samples)};
}

void PrintRow(const char* codec, const char* setting, int value, const Row& row) {
  std::printf("%-22s %-10s %4d %12.4f %9.2f\n", codec, setting, value, row.bits_per_pixel, row.psnr_y);
}

// A missing clip is reported and skipped, so the other one is still compared.
void CompareOn(const char* name) {
  const Clip clip = LoadClip(name);
  if (clip.frames.empty()) {
    std::fprintf(stderr, "%s not found\n", name);
    return;
  }
  std::printf("\n%s: %zu pictures of %dx%d\n", name, clip.frames.size(), clip.format.width,
              clip.format.height);
  // The 15 columns of "setting" span a row's 10-wide name, a space and the 4-wide value.
  std::printf("%-22s %-15s %12s %9s\n", "codec", "setting", "bits/pixel", "PSNR-Y");
  struct Kind {
    StreamKind kind;
    const char* name;
    const char* intra_name;
    const char* setting;
    std::vector<int> scales;
  };
  const Kind kinds[] = {
      {StreamKind::kA1, "zelk A1", "zelk A1 intra-only", "quality", {20, 35, 50, 80, 120}},
      {StreamKind::kA3, "zelk A3", "zelk A3 intra-only", "quantiser", {2, 4, 8, 12, 20}},
      {StreamKind::kA0, "zelk A0", "zelk A0 intra-only", "quantiser", {2, 4, 8, 12, 20}},
  };
  for (const Kind& k : kinds) {
    // Each scale runs once with an intra period of 60 and once with 1, so the two groups of rows
    // show what prediction gains.
    for (const int s : k.scales) PrintRow(k.name, k.setting, s, EncodeZelk(clip, k.kind, s, 60));
    for (const int s : k.scales) PrintRow(k.intra_name, k.setting, s, EncodeZelk(clip, k.kind, s, 1));
  }
  for (const int q : {30, 50, 75, 90, 95}) PrintRow("libjpeg-turbo 4:2:0", "quality", q, EncodeJpeg(clip, q));
}

}  // namespace
}  // namespace zelk::bench

int main() {
  zelk::bench::CompareOn("megamind-720x480.y4m");
  zelk::bench::CompareOn("tree-320x240.y4m");
  return 0;
}
