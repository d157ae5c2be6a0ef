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
#include "zelk/decoder.h"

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

BENCHMARK(BM_LibraryDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ToolDecodeY4mToDevNull)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
