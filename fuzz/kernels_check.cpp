// CheckKernels: one picture through the picture driver with every kernel
// table, from the same starting planes.
#include <algorithm>
#include <vector>

#include "dsp/dsp.h"
#include "decoder/picture_driver.h"
#include "fuzz/harness.h"

namespace zelk::fuzz {
namespace {

// Kernel tables to compare: the plain one first, then every faster table
// this CPU runs (BestDsp() is one of them).
std::vector<const Dsp*> KernelTables() {
  std::vector<const Dsp*> tables = {&PlainDsp()};
  for (const Dsp* faster : {Sse2Dsp(), Avx2Dsp(), Avx512Dsp()}) {
    if (faster != nullptr) tables.push_back(faster);
  }
  return tables;
}

// Starting plane contents from a 32-bit xorshift generator, so that delta
// pictures add residuals to samples near both ends of the range.
std::vector<uint8_t> StartingPlanes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = 0x9E3779B9u ^ seed;
  for (uint8_t& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

struct Run {
  JobResult result;
  std::vector<uint8_t> current, reference, map, image;
};

Run RunWith(const Dsp& dsp, const PictureHeader& h, std::span<const uint8_t> picture,
            uint8_t options, uint8_t seed) {
  constexpr OutputFormat kFormats[4] = {OutputFormat::kNone, OutputFormat::kPacked,
                                        OutputFormat::kBgr24, OutputFormat::kPacked};
  const size_t set = h.luma_size() + 2 * h.chroma_size();
  Run run;
  run.current = StartingPlanes(set, seed);
  run.reference = StartingPlanes(set, static_cast<uint8_t>(seed + 1));
  run.map.assign(h.macroblock_count(), 0);
  PictureJob job;
  job.header = h;
  OutputFormat format = kFormats[(options >> 2) & 3];
  if (!LayoutFitsOutput(h, format)) format = OutputFormat::kBgr24;
  // Bit 4: one of the other formats instead (bits 2, 5 and 6), at a pitch
  // past the row (bottom-up with bit 7), in a buffer of exactly the bytes
  // it needs.
  OutputImage image;
  if (options & 16) {
    constexpr OutputFormat kOthers[8] = {OutputFormat::kI420, OutputFormat::kBgr,  OutputFormat::kRgb,
                                         OutputFormat::kBgra, OutputFormat::kRgba, OutputFormat::kYuy2,
                                         OutputFormat::kUyvy, OutputFormat::kBgr24};
    format = kOthers[((options >> 5) & 3) | ((options >> 2) & 1) << 2];
    size_t bytes = 0;
    for (int p = 0; p < 3; ++p) {
      const size_t rows = OutputRows(h, format, p), pitch = OutputRowBytes(h, format, p) + 5;
      image.pitch[p] = pitch;
      // I420 in one buffer: Y and U take whole rows, V's last row its own bytes.
      bytes += rows == 0 ? 0 : p < 2 && format == OutputFormat::kI420 ? rows * pitch : (rows - 1) * pitch + pitch - 5;
    }
    image.bottom_up = options & 128;
    run.image.assign(bytes, 0x5A);
  } else {
    run.image.assign(OutputSize(h, format), 0x5A);
  }
  image.plane[0] = run.image;
  auto planes = [&h](std::vector<uint8_t>& v) {
    return Planes{v.data(), v.data() + h.luma_size(), v.data() + h.luma_size() + h.chroma_size()};
  };
  job.current = planes(run.current);
  job.reference = planes(run.reference);
  job.map = run.map;
  job.data = picture.data();
  job.size = picture.size();
  if (ResolveOutput(h, format, image, job.output) != Reason::kNone) {
    run.result.status = Status::kRefused;
    run.result.reason = Reason::kBufferTooSmall;  // which the drivers never give
    return run;
  }
  job.deblock = options & 1;
  job.watermark = options & 2;
  job.dsp = &dsp;
  run.result = RunPictureDriver(job);
  return run;
}

bool SameRun(const Run& a, const Run& b) {
  const JobResult &x = a.result, &y = b.result;
  return x.status == y.status && x.reason == y.reason && x.consumed_bits == y.consumed_bits &&
         x.shown == y.shown && x.damage.macroblock == y.damage.macroblock &&
         x.damage.plane == y.damage.plane && x.damage.byte_offset == y.damage.byte_offset &&
         a.current == b.current && a.reference == b.reference && a.map == b.map &&
         a.image == b.image;
}

}  // namespace

std::string CheckKernels(std::span<const uint8_t> input) {
  if (input.size() < kKernelsPrefix) return "";
  const std::span<const uint8_t> picture = input.subspan(kKernelsPrefix);
  const HeaderInfo info = ReadPictureHeader(picture);
  const PictureHeader& h = info.header;
  if (info.status != Status::kDecoded || h.width > kFuzzMaxSide || h.height > kFuzzMaxSide) return "";
  const std::vector<const Dsp*> tables = KernelTables();
  const Run plain = RunWith(*tables[0], h, picture, input[0], input[1]);
  if (plain.result.reason == Reason::kBufferTooSmall) return "an output image of the exact size was refused";
  for (size_t i = 1; i < tables.size(); ++i) {
    if (!SameRun(plain, RunWith(*tables[i], h, picture, input[0], input[1]))) {
      return "kernel table " + std::to_string(i) + " disagrees with the plain kernels";
    }
  }
  return "";
}

}  // namespace zelk::fuzz
