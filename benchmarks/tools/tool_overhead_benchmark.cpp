// What `zelk decode IN -o /dev/null` (Y4M) costs beside the library's own
// decoding of the same pictures: the tool reads the file, frames and checks
// every picture, crops the shown planes and writes Y4M. Compare the two
// times of each stream; the tool should stay within 10 % of the library.
// Each conformance stream is repeated to a clip of 96 or more pictures (every
// copy starts with an intra picture), so that starting up weighs as it does
// on a real clip.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/sidecar.h"
#include "zelk/decoder.h"
#include "zelk/encoder.h"

namespace {

const char* const kStreams[] = {
    "v01-A3-480x720-000",
    "v05-A1-480x720-010",
    "v09-A0-480x720-100",
};

constexpr int kCopies = 8;

std::vector<uint8_t> ReadStream(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The clip file of stream `index`, written on first use.
std::string StreamPath(int index) {
  const std::filesystem::path clip =
      std::filesystem::temp_directory_path() / (std::string("zelk_bench_") + kStreams[index] + ".zelk");
  if (!std::filesystem::exists(clip)) {
    const std::vector<uint8_t> one = ReadStream(std::string(ZELK_SHARED_DIR) +
                                                "/conformance/streams/" + kStreams[index] + ".zelk");
    std::ofstream out(clip, std::ios::binary);
    for (int i = 0; i < kCopies; ++i) out.write(reinterpret_cast<const char*>(one.data()), long(one.size()));
  }
  return clip.string();
}

// Planes only, as the Y4M path asks of the decoder.
void BM_LibraryDecode(benchmark::State& state) {
  const std::vector<uint8_t> stream = ReadStream(StreamPath(int(state.range(0))));
  zelk::DecodeOptions options;
  options.output = zelk::OutputFormat::kNone;
  for (auto _ : state) {
    zelk::Decoder decoder;
    for (size_t at = 0; at < stream.size();) {
      const zelk::DecodeResult r = decoder.Decode(std::span(stream).subspan(at), options);
      if (!r.ok()) {
        state.SkipWithError("stream does not decode");
        return;
      }
      benchmark::DoNotOptimize(decoder.shown().y);
      at += r.bytes;
    }
  }
  state.SetLabel(kStreams[state.range(0)]);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void BM_ToolDecodeY4mToDevNull(benchmark::State& state) {
  std::string input = StreamPath(int(state.range(0)));
  std::string name = "decode", dash_o = "-o", output = "/dev/null";
  char* argv[] = {name.data(), input.data(), dash_o.data(), output.data()};
  const int64_t bytes = int64_t(ReadStream(input).size());
  for (auto _ : state) {
    if (zelk::tool::RunDecode(4, argv) != 0) {
      state.SkipWithError("zelk decode failed");
      return;
    }
  }
  state.SetLabel(kStreams[state.range(0)]);
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

// A 20,000-picture stream of 176x144 pictures, intra pictures every 60:
// 500 encoded pictures of moving texture, 40 times over (each copy starts
// with an intra picture). Written twice: alone, and with the sidecar that
// zelk encode would write, whose index of intra pictures --start uses.
constexpr int kLongPictures = 20000, kLongCopy = 500;

std::string LongStreamPath(bool with_sidecar) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::filesystem::path plain = dir / "zelk_bench_long_20000.zelk", indexed = dir / "zelk_bench_long_20000_indexed.zelk";
  const std::filesystem::path& path = with_sidecar ? indexed : plain;
  if (std::filesystem::exists(path)) return path.string();
  zelk::EncoderSettings settings;
  settings.width = 176;
  settings.height = 144;
  settings.adaptive_intra = false;
  zelk::Encoder encoder(settings);
  std::vector<uint8_t> y(176 * 144), u(88 * 72), v(88 * 72), one;
  std::vector<std::pair<size_t, size_t>> intra_in_copy;
  for (int p = 0; p < kLongCopy; ++p) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t((i % 176) * 3 + (i / 176) * 2 + p * 5);
    for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(128 + (i % 88) / 4 + p), v[i] = uint8_t(128 - (i / 88) / 4);
    const zelk::EncodedPicture e = encoder.Encode({y.data(), u.data(), v.data(), 176, 88, 88});
    if (e.type == zelk::PictureType::kIntra) intra_in_copy.emplace_back(p, one.size());
    one.insert(one.end(), e.bytes.begin(), e.bytes.end());
  }
  zelk::tool::IntraIndex index{uint64_t(one.size()) * (kLongPictures / kLongCopy), {}};
  for (int copy = 0; copy < kLongPictures / kLongCopy; ++copy) {
    for (const auto& [picture, offset] : intra_in_copy) {
      index.pictures.emplace_back(size_t(copy) * kLongCopy + picture, size_t(copy) * one.size() + offset);
    }
  }
  for (const auto& [file, sidecar] : {std::pair{plain, false}, std::pair{indexed, true}}) {
    std::ofstream out(file, std::ios::binary);
    for (int copy = 0; copy < kLongPictures / kLongCopy; ++copy) {
      out.write(reinterpret_cast<const char*>(one.data()), long(one.size()));
    }
    if (sidecar) {
      std::ofstream(zelk::tool::SidecarPath(file.string())) << zelk::tool::SidecarJson({}, kLongPictures, &index);
    }
  }
  return path.string();
}

// zelk decode -o /dev/null of the whole long stream (range 0), and of its
// last ten pictures with --start: after a framing pass over the stream
// (range 1), and at the intra picture the sidecar's index names (range 2).
void BM_ToolDecodeLongStream(benchmark::State& state) {
  std::string name = "decode", input = LongStreamPath(state.range(0) == 2), dash_o = "-o",
              output = "/dev/null", start = "--start=" + std::to_string(kLongPictures - 10);
  std::vector<char*> argv = {name.data(), input.data(), dash_o.data(), output.data()};
  if (state.range(0) > 0) argv.push_back(start.data());
  for (auto _ : state) {
    std::vector<char*> args = argv;  // getopt_long reorders them
    if (zelk::tool::RunDecode(int(args.size()), args.data()) != 0) {
      state.SkipWithError("zelk decode failed");
      return;
    }
  }
  const char* const kLabels[] = {"whole stream", "--start 19990, framing pass", "--start 19990, sidecar index"};
  state.SetLabel(kLabels[state.range(0)]);
}

BENCHMARK(BM_LibraryDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ToolDecodeLongStream)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolDecodeY4mToDevNull)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
