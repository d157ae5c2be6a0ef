// The threaded stream reader against the serial one on randomly damaged
// streams of every kind: the same pictures, output, shown planes and summary
// for every thread count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>

#include "tests/stream/synthetic_streams.h"
#include "tests/stream/transcript.h"
#include "tests/tools/tool_test_support.h"

namespace zelk::test {
namespace {

constexpr int kThreadCounts[] = {2, 3, 8};
constexpr int kVariantsPerStream = 75;

std::vector<SyntheticStream> StreamsOfEveryKind() {
  std::vector<SyntheticStream> streams;
  for (StreamKind kind : {StreamKind::kA1, StreamKind::kA3, StreamKind::kA0}) {
    streams.push_back(EncodeSynthetic(kind, 64, 32, 24, 6));
  }
  // A stream whose size changes halfway.
  SyntheticStream mixed = streams[1];
  const SyntheticStream other = EncodeSynthetic(StreamKind::kA3, 32, 32, 12, 4);
  for (size_t o : other.offsets) mixed.offsets.push_back(mixed.bytes.size() + o);
  mixed.bytes.insert(mixed.bytes.end(), other.bytes.begin(), other.bytes.end());
  streams.push_back(mixed);
  return streams;
}

StreamOptions OptionsFor(uint32_t draw) {
  StreamOptions options;
  constexpr OutputFormat kFormats[] = {OutputFormat::kBgr24, OutputFormat::kPacked, OutputFormat::kNone};
  options.decode.output = kFormats[draw % 3];
  options.decode.deblock = draw & 4;
  options.decode.watermark = draw & 8;
  return options;
}

// `stream` with the last `cut` bytes of picture k - 1 cut off.
std::vector<uint8_t> CutBefore(const SyntheticStream& stream, size_t k, size_t cut) {
  std::vector<uint8_t> bytes = stream.bytes;
  bytes.erase(bytes.begin() + long(stream.offsets[k] - cut), bytes.begin() + long(stream.offsets[k]));
  return bytes;
}

TEST(StreamReaderThreads, DamagedStreamsReadAlikeOnEveryThreadCount) {
  std::mt19937 random(20);
  size_t lossy = 0;
  for (const SyntheticStream& stream : StreamsOfEveryKind()) {
    for (int v = 0; v < kVariantsPerStream; ++v) {
      const std::vector<uint8_t> bytes = Damaged(stream, random);
      StreamOptions options = OptionsFor(random());
      const std::string serial = Transcript(bytes, options);
      lossy += serial.find("concealed 0 at skipped\n") == std::string::npos;
      for (int threads : kThreadCounts) {
        options.threads = threads;
        ASSERT_EQ(Transcript(bytes, options), serial) << "variant " << v << ", " << threads << " threads";
      }
    }
  }
  // The damage must mostly show, or the comparison proves little.
  EXPECT_GT(lossy, size_t(kVariantsPerStream) * 2);
}

// A picture whose last byte is cut off may still decode, reading its last
// bits from the next picture's header. Both readers conceal it as a run-on.
TEST(StreamReaderThreads, PictureDecodingIntoTheNextHeaderIsARunOnOnEveryThreadCount) {
  size_t run_ons = 0;
  for (StreamKind kind : {StreamKind::kA1, StreamKind::kA3, StreamKind::kA0}) {
    const SyntheticStream stream = EncodeSynthetic(kind, 48, 32, 24, 6);
    for (size_t k = 1; k < stream.offsets.size(); ++k) {
      for (size_t cut = 1; cut <= 2; ++cut) {
        const std::vector<uint8_t> bytes = CutBefore(stream, k, cut);
        StreamOptions options;
        const std::string serial = Transcript(bytes, options);
        if (serial.find("cause 3") == std::string::npos) continue;
        ++run_ons;
        for (int threads : kThreadCounts) {
          options.threads = threads;
          ASSERT_EQ(Transcript(bytes, options), serial) << "picture " << k << " cut by " << cut;
        }
      }
    }
  }
  EXPECT_GT(run_ons, 0u);
}

// A stream of two lost pictures: the first decodes on into the second's
// header by a byte or two, the second is cut short. No picture decodes, so zelk decode exits
// 4 and writes nothing, on every thread count.
std::vector<uint8_t> TwoLostPictures() {
  const SyntheticStream stream = EncodeSynthetic(StreamKind::kA1, 48, 32, 24, 6);
  for (size_t k = 1; k + 1 < stream.offsets.size(); ++k) {
    if (stream.types[k] == PictureType::kRepeat) continue;
    for (size_t cut = 1; cut <= 2; ++cut) {
      std::vector<uint8_t> bytes = CutBefore(stream, k, cut);
      const size_t second = stream.offsets[k] - cut, second_bytes = stream.offsets[k + 1] - stream.offsets[k];
      bytes.resize(second + second_bytes / 2);
      bytes.erase(bytes.begin(), bytes.begin() + long(stream.offsets[k - 1]));
      // Decoded alone, the first picture ends one or two bytes into the
      // second's header: the hardest run-on to see.
      Decoder decoder;
      DecodeOptions planes_only;
      planes_only.output = OutputFormat::kNone;
      const DecodeResult first = decoder.Decode(bytes, planes_only);
      const size_t header = second - stream.offsets[k - 1];
      if (first.ok() && first.bytes > header && first.bytes <= header + 2) return bytes;
    }
  }
  ADD_FAILURE() << "no picture decodes into the next header";
  return {};
}

TEST(StreamReaderThreads, ToolStatusAndOutputFileAlikeOnEveryThreadCount) {
  if (std::string(ZELK_PROGRAM).empty()) GTEST_SKIP() << "the zelk program is not built (ZELK_BUILD_TOOLS)";
  const fs::path dir = fs::temp_directory_path() / ("zelk_stream_threads_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::vector<uint8_t>> streams = {TwoLostPictures()};
  std::mt19937 random(14);
  for (const SyntheticStream& s : StreamsOfEveryKind()) {
    for (int v = 0; v < 6; ++v) streams.push_back(Damaged(s, random));
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    WriteBytes(dir / "in.zelk", streams[i]);
    std::optional<RunResult> serial;
    std::vector<uint8_t> serial_output;
    for (int threads : {1, 2, 3, 8}) {
      fs::remove(dir / "out.y4m");
      const RunResult run = RunZelk("decode in.zelk -v -o out.y4m --threads " + std::to_string(threads), dir);
      const bool written = fs::exists(dir / "out.y4m");
      EXPECT_EQ(written, run.exit_code != 4) << "stream " << i << ", " << threads << " threads: " << run.err;
      const std::vector<uint8_t> output = written ? ReadBytes(dir / "out.y4m") : std::vector<uint8_t>();
      if (!serial) {
        if (i == 0) {
          EXPECT_EQ(run.exit_code, 4) << run.err;
        }
        serial = run;
        serial_output = output;
        continue;
      }
      EXPECT_EQ(run.exit_code, serial->exit_code) << "stream " << i << ", " << threads << " threads";
      EXPECT_EQ(run.err, serial->err) << "stream " << i << ", " << threads << " threads";
      EXPECT_TRUE(output == serial_output) << "stream " << i << ", " << threads << " threads";
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zelk::test
