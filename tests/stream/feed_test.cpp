// The incremental reader against the reader of the whole buffer: the same
// pictures, output, shown planes and summary however the bytes are cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/stream/synthetic_streams.h"
#include "tests/stream/transcript.h"

namespace zelk::test {
namespace {

TEST(FedStreamReader, EverySplitPointReadsAsTheWholeBuffer) {
  for (StreamKind kind : {StreamKind::kA1, StreamKind::kA3, StreamKind::kA0}) {
    const SyntheticStream stream = EncodeSynthetic(kind, 32, 16, 8, 4);
    StreamOptions options;
    options.decode.output = OutputFormat::kBgr24;
    const std::string whole = Transcript(stream.bytes, options);
    for (size_t cut = 0; cut <= stream.bytes.size(); ++cut) {
      ASSERT_EQ(FedTranscript(stream.bytes, options, {cut}), whole) << "cut at " << cut;
    }
  }
}

TEST(FedStreamReader, DamagedStreamsInRandomPiecesReadAsTheWholeBuffer) {
  std::mt19937 random(15);
  for (StreamKind kind : {StreamKind::kA1, StreamKind::kA3, StreamKind::kA0}) {
    const SyntheticStream stream = EncodeSynthetic(kind, 48, 32, 24, 6);
    for (int v = 0; v < 40; ++v) {
      const std::vector<uint8_t> bytes = Damaged(stream, random);
      StreamOptions options;
      options.decode.output = v % 2 ? OutputFormat::kPacked : OutputFormat::kNone;
      std::vector<size_t> cuts(1 + random() % 20);
      for (size_t& c : cuts) c = random() % (bytes.size() + 1);
      std::sort(cuts.begin(), cuts.end());
      ASSERT_EQ(FedTranscript(bytes, options, cuts), Transcript(bytes, options)) << "variant " << v;
    }
  }
}

// Byte by byte: the reader holds back its decoding attempts while bytes
// trickle in and drops the bytes it has passed, and still reads the same.
TEST(FedStreamReader, ByteByByteReadsAsTheWholeBuffer) {
  SyntheticStream stream = EncodeSynthetic(StreamKind::kA3, 64, 48, 30, 10);
  std::vector<uint8_t> bytes = stream.bytes;
  bytes.insert(bytes.begin(), 200, 0x11);  // a skipped range first
  std::vector<size_t> cuts(bytes.size());
  for (size_t i = 0; i < cuts.size(); ++i) cuts[i] = i;
  EXPECT_EQ(FedTranscript(bytes, {}, cuts), Transcript(bytes, {}));
}

// What makes the reader live: a picture comes out once its bytes are in and
// no header can start inside them, before the stream is finished.
TEST(FedStreamReader, PicturesComeOutBeforeTheStreamIsFinished) {
  const SyntheticStream stream = EncodeSynthetic(StreamKind::kA1, 32, 32, 10, 5);
  StreamOptions options;
  options.decode.output = OutputFormat::kNone;
  StreamReader reader(options);
  size_t pictures = 0;
  for (size_t k = 0; k < stream.offsets.size(); ++k) {
    const size_t end = k + 1 < stream.offsets.size() ? stream.offsets[k + 1] : stream.bytes.size();
    reader.Feed(std::span(stream.bytes).subspan(stream.offsets[k], end - stream.offsets[k]));
    StreamPicture p;
    while (reader.Next(p) == ReadStatus::kPicture) ++pictures;
    EXPECT_GE(pictures, k) << "after picture " << k << "'s bytes";
  }
  reader.Finish();
  for (StreamPicture p; reader.Next(p) == ReadStatus::kPicture;) ++pictures;
  EXPECT_EQ(pictures, stream.offsets.size());
}

}  // namespace
}  // namespace zelk::test
