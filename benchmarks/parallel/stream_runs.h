// Whole-stream passes that the thread benchmarks share: one Decoder in
// order, N of them side by side, and `zelk decode` run in-process.
#ifndef ZELK_BENCHMARKS_PARALLEL_STREAM_RUNS_H_
#define ZELK_BENCHMARKS_PARALLEL_STREAM_RUNS_H_

#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tools/commands.h"
#include "zelk/decoder.h"

namespace zelk::bench {

// One Decoder, picture after picture, up to the end or the first picture it
// does not decode.
inline void DecodeInOrder(std::span<const uint8_t> stream, const DecodeOptions& options) {
  Decoder decoder;
  std::vector<uint8_t> output(OutputSize(ReadPictureHeader(stream).header, options.output));
  for (size_t offset = 0; offset < stream.size();) {
    const DecodeResult r = decoder.Decode(stream.subspan(offset), options, output);
    if (!r.ok()) break;
    offset += r.bytes;
  }
}

// What the machine gives N threads at all, and so the most any way of
// sharing one stream's pictures out can reach: N Decoders, each decoding the
// whole stream in order on its own thread, sharing only its bytes.
inline void DecodeIndependently(std::span<const uint8_t> stream, const DecodeOptions& options, int threads) {
  std::vector<std::thread> decoders;
  for (int i = 0; i < threads; ++i) decoders.emplace_back([&] { DecodeInOrder(stream, options); });
  for (std::thread& t : decoders) t.join();
}

// `zelk decode PATH --threads N -o /dev/null`, without --threads for N 0
// (the default count); returns its exit status. The command's own name
// comes first, as the option parser expects.
inline int RunTool(const std::string& path, int threads) {
  std::string command = "decode", in = path, o = "-o", out = "/dev/null", th = "--threads",
              t = std::to_string(threads);
  char* argv[] = {command.data(), in.data(), o.data(), out.data(), th.data(), t.data()};
  return tool::RunDecode(threads > 0 ? 6 : 4, argv);
}

}  // namespace zelk::bench

#endif  // ZELK_BENCHMARKS_PARALLEL_STREAM_RUNS_H_
