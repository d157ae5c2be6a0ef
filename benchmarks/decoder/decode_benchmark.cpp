// Whole-picture decoding of the 720x480 conformance streams, in pictures per
// second, on the fastest path and on the plain one (Settings::plain_kernels):
// every picture of a stream in order, and one picture of each type decoded
// again and again (intra, delta and repeat pictures separately), to BGR,
// to packed YUV and to planes only. A memcpy of the BGR bytes of one
// picture gives the memory bound that repeat pictures compare with.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zelk/decoder.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadStream(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct StreamCase {
  std::string label;
  std::vector<uint8_t> bytes;
};

// Picture offsets of a stream, found by decoding it once.
std::vector<size_t> PictureOffsets(const std::vector<uint8_t>& stream) {
  Decoder decoder;
  std::vector<size_t> offsets;
  size_t offset = 0;
  while (offset < stream.size()) {
    const DecodeResult r = decoder.Decode({stream.data() + offset, stream.size() - offset},
                                          {false, false, OutputFormat::kNone});
    if (!r.ok()) break;
    offsets.push_back(offset);
    offset += r.bytes;
  }
  return offsets;
}

std::span<const uint8_t> PictureAt(const std::vector<uint8_t>& stream, size_t offset) {
  return {stream.data() + offset, stream.size() - offset};
}

Decoder MakeDecoder(bool plain) {
  Settings settings;
  settings.plain_kernels = plain;
  return Decoder(settings);
}

std::vector<uint8_t> OutputFor(const std::vector<uint8_t>& stream, OutputFormat format) {
  return std::vector<uint8_t>(OutputSize(ReadPictureHeader(stream).header, format));
}

void WholeStream(benchmark::State& state, const StreamCase* stream, OutputFormat format, bool plain) {
  const std::vector<size_t> offsets = PictureOffsets(stream->bytes);
  Decoder decoder = MakeDecoder(plain);
  std::vector<uint8_t> output = OutputFor(stream->bytes, format);
  for (auto _ : state) {
    for (size_t offset : offsets) {
      benchmark::DoNotOptimize(decoder.Decode(PictureAt(stream->bytes, offset), {false, false, format}, output));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(offsets.size()));
}

// The stream's first picture of `type`, decoded again and again after the
// pictures before it: decoding it leaves the planes it reads unchanged.
void OnePicture(benchmark::State& state, const StreamCase* stream, PictureType type, OutputFormat format,
                bool plain, bool deblock) {
  const DecodeOptions options{deblock, false, format};
  const std::vector<size_t> offsets = PictureOffsets(stream->bytes);
  Decoder decoder = MakeDecoder(plain);
  std::vector<uint8_t> output = OutputFor(stream->bytes, format);
  size_t chosen = SIZE_MAX;
  for (size_t offset : offsets) {
    decoder.Decode(PictureAt(stream->bytes, offset), options, output);
    if (stream->bytes[offset + 3] == static_cast<uint8_t>(type)) {
      chosen = offset;
      break;
    }
  }
  if (chosen == SIZE_MAX) {
    state.SkipWithError("no picture of this type");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder.Decode(PictureAt(stream->bytes, chosen), options, output));
  }
  state.SetItemsProcessed(state.iterations());
}

void MemcpyPicture(benchmark::State& state, size_t bytes) {
  std::vector<uint8_t> src(bytes, 1), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

const char* FormatName(OutputFormat f) {
  switch (f) {
    case OutputFormat::kNone: return "planes";
    case OutputFormat::kPacked: return "packed";
    case OutputFormat::kBgr24: return "bgr";
    case OutputFormat::kI420: return "i420";
    case OutputFormat::kBgr: return "bgr-top-down";
    case OutputFormat::kRgb: return "rgb";
    case OutputFormat::kBgra: return "bgra";
    case OutputFormat::kRgba: return "rgba";
    case OutputFormat::kYuy2: return "yuy2";
    case OutputFormat::kUyvy: return "uyvy";
  }
  return "?";
}

std::vector<StreamCase> LoadStreams() {
  const fs::path dir = fs::path(ZELK_SHARED_DIR) / "conformance" / "streams";
  std::vector<StreamCase> streams;
  for (const char* name : {"v01-A3-480x720-000", "v05-A1-480x720-010", "v09-A0-480x720-100"}) {
    streams.push_back({std::string(name).substr(4, 2), ReadStream(dir / (std::string(name) + ".zelk"))});
  }
  return streams;
}

// The benchmarks keep pointers into `streams`, which outlives them.
void RegisterAll(const std::vector<StreamCase>& streams) {
  const std::pair<PictureType, const char*> types[] = {
      {PictureType::kIntra, "intra"}, {PictureType::kDelta, "delta"}, {PictureType::kRepeat, "repeat"}};
  for (const StreamCase& s : streams) {
    for (const OutputFormat format : {OutputFormat::kBgr24, OutputFormat::kBgr, OutputFormat::kRgba,
                                      OutputFormat::kPacked, OutputFormat::kNone}) {
      for (const bool plain : {false, true}) {
        const std::string suffix = std::string("/") + FormatName(format) + (plain ? "/plain" : "/fast");
        benchmark::RegisterBenchmark(("Stream/" + s.label + suffix).c_str(), WholeStream, &s, format, plain);
        for (const auto& [type, type_name] : types) {
          benchmark::RegisterBenchmark((std::string(type_name) + "/" + s.label + suffix).c_str(), OnePicture, &s,
                                       type, format, plain, false);
        }
      }
    }
  }
  // The deblocking filter's share: intra pictures to BGR with it.
  for (const StreamCase& s : streams) {
    for (const bool plain : {false, true}) {
      benchmark::RegisterBenchmark(("intra/" + s.label + "/bgr/deblocked" + (plain ? "/plain" : "/fast")).c_str(),
                                   OnePicture, &s, PictureType::kIntra, OutputFormat::kBgr24, plain, true);
    }
  }
  benchmark::RegisterBenchmark("MemcpyBgr720x480", MemcpyPicture, size_t{3 * 720 * 480});
}

}  // namespace
}  // namespace zelk

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::vector<zelk::StreamCase> streams = zelk::LoadStreams();
  zelk::RegisterAll(streams);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
