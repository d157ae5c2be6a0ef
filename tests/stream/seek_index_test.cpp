// The framing pass against the reader's framing, seeking against reading
// from the start, and the reader over files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <thread>

#include "tests/stream/synthetic_streams.h"
#include "tests/stream/transcript.h"
#include "tests/tools/tool_test_support.h"
#include "zelk/inspect.h"

namespace zelk::test {
namespace {

// Compares different ways of reading one stream and expects them to agree. Small synthetic
// streams, intact or damaged with fixed random seeds, go through the index, the picture
// inspection, seeks and file input. The index is held against a reader's pictures field by field,
// while seeks and files are compared through text transcripts of what the reader gives. The
// streams of this function have an intra picture at every seventh place, which gives the seeks
// pictures both on and between possible starting points.
std::vector<SyntheticStream> StreamsOfEveryKind() {
  std::vector<SyntheticStream> streams;
  for (StreamKind kind : {StreamKind::kA1, StreamKind::kA3, StreamKind::kA0}) {
    streams.push_back(EncodeSynthetic(kind, 64, 32, 30, 7));
  }
  return streams;
}

TEST(IndexStream, FramesAsTheReaderDoes) {
  std::mt19937 random(4);
  for (const SyntheticStream& stream : StreamsOfEveryKind()) {
    for (int v = 0; v < 40; ++v) {
      const std::vector<uint8_t> bytes = v == 0 ? stream.bytes : Damaged(stream, random);
      const std::vector<StreamIndexEntry> index = IndexStream(bytes);
      StreamReader reader(bytes);
      // Declared outside the loop because it is needed afterwards: the check inside catches an
      // index that is too short, the one after the loop an index with extra entries.
      size_t i = 0;
      for (StreamPicture p; reader.Next(p) == ReadStatus::kPicture; ++i) {
        // Has to be an assertion that leaves the test, since index[i] is read next.
        ASSERT_LT(i, index.size()) << "variant " << v;
        const StreamIndexEntry& e = index[i];
        EXPECT_EQ(e.index, p.index);
        EXPECT_EQ(e.offset, p.offset) << "variant " << v << ", picture " << i;
        EXPECT_EQ(e.bytes, p.bytes) << "variant " << v << ", picture " << i;
        EXPECT_EQ(e.type, p.result.header.type);
        EXPECT_EQ(e.acceptable, p.fate == PictureFate::kDecoded) << "variant " << v << ", picture " << i;
      }
      EXPECT_EQ(i, index.size()) << "variant " << v;
    }
  }
}

// The walk on the cached bit reader against the plain one, picture by
// picture of damaged streams: the same result, damage place, length and
// counts.
TEST(IndexStream, CachedAndPlainBitReadersAgree) {
  std::mt19937 random(5);
  Settings plain;
  plain.plain_kernels = true;
  for (const SyntheticStream& stream : StreamsOfEveryKind()) {
    for (int v = 0; v < 40; ++v) {
      const std::vector<uint8_t> bytes = Damaged(stream, random);
      for (const StreamIndexEntry& e : IndexStream(bytes)) {
        // Runs to the end of the stream, not just over e.bytes, so a damaged picture whose walk
        // goes past its own bytes meets the same following data in both readers.
        const std::span<const uint8_t> rest = std::span(bytes).subspan(e.offset);
        const PictureInspection a = InspectPicture(rest), b = InspectPicture(rest, plain);
        ASSERT_EQ(a.status, b.status) << "variant " << v << ", picture " << e.index;
        EXPECT_EQ(a.reason, b.reason);
        EXPECT_EQ(a.bytes, b.bytes);
        EXPECT_EQ(a.damage.byte_offset, b.damage.byte_offset);
        EXPECT_EQ(a.damage.macroblock, b.damage.macroblock);
        EXPECT_EQ(a.macroblocks.coded, b.macroblocks.coded);
        EXPECT_EQ(a.macroblocks.intra, b.macroblocks.intra);
        EXPECT_EQ(a.macroblocks.residual, b.macroblocks.residual);
      }
    }
  }
}

// From every picture on, what a seek gives is what reading from the start
// gives, on one thread and on several.
TEST(StreamReaderSeek, EveryTargetReadsOnAsFromTheStart) {
  for (const SyntheticStream& stream : StreamsOfEveryKind()) {
    for (int threads : {1, 4}) {
      StreamOptions options;
      options.decode.output = OutputFormat::kBgr24;
      options.decode.deblock = true;
      options.threads = threads;
      StreamReader sequential(stream.bytes, options);
      std::vector<std::string> lines;
      for (StreamPicture p; sequential.Next(p) == ReadStatus::kPicture;) {
        lines.push_back(PictureLine(sequential, p));
      }
      // These streams are undamaged, so each encoded picture must give one line; the targets below
      // rely on line i belonging to picture i.
      ASSERT_EQ(lines.size(), stream.offsets.size());
      StreamReader reader(stream.bytes, options);
      // Counts down from the last picture to 0; the test comes before the decrement, so the
      // unsigned counter is never used after wrapping. The same reader serves each target, so
      // every seek after the first starts from a reader that has already been read to its end.
      for (size_t target = lines.size(); target-- > 0;) {
        ASSERT_TRUE(reader.SeekTo(target));
        std::string expected;
        // Picture lines only. The summary can't be compared here, because a seek starts it again,
        // as the next test shows.
        for (size_t i = target; i < lines.size(); ++i) expected += lines[i];
        EXPECT_EQ(ReadToEnd(reader, false), expected) << "target " << target << ", " << threads << " threads";
      }
      EXPECT_FALSE(reader.SeekTo(lines.size()));
    }
  }
}

TEST(StreamReaderSeek, StartsTheSummaryAgainAtTheIntraPicture) {
  const SyntheticStream stream = EncodeSynthetic(StreamKind::kA3, 48, 32, 30, 7);
  StreamReader reader(stream.bytes);
  // With an intra picture every seven, they fall on 0, 7, 14, 21 and 28, so 14 is the last one at
  // or before the target 17.
  ASSERT_EQ(stream.types[14], PictureType::kIntra);
  ASSERT_TRUE(reader.SeekTo(17));
  StreamPicture p;
  ASSERT_EQ(reader.Next(p), ReadStatus::kPicture);
  EXPECT_EQ(p.index, 17u);
  EXPECT_EQ(p.offset, stream.offsets[17]);
  EXPECT_EQ(reader.summary().decoded, 4u);  // 14, 15 and 16 on the way
}

// Picture 0 has been fed in full, so the refusal comes from how the reader gets its bytes, not
// from a missing target.
TEST(StreamReaderSeek, RefusedByReadersOfArrivingBytes) {
  const SyntheticStream stream = EncodeSynthetic(StreamKind::kA3, 32, 32, 4, 2);
  StreamReader reader;
  reader.Feed(stream.bytes);
  EXPECT_FALSE(reader.SeekTo(0));
}

TEST(StreamReaderFile, RegularFileAndFifoReadAsTheBytes) {
  const SyntheticStream stream = EncodeSynthetic(StreamKind::kA1, 64, 32, 20, 5);
  const fs::path dir = FreshDir();
  WriteBytes(dir / "s.zelk", stream.bytes);
  StreamOptions options;
  options.decode.output = OutputFormat::kPacked;
  const std::string expected = Transcript(stream.bytes, options);

  // The last value stays in options, so the FIFO below is read with three threads.
  for (int threads : {1, 3}) {
    options.threads = threads;
    const auto file = StreamReader::OpenFile((dir / "s.zelk").c_str(), options);
    ASSERT_TRUE(file);
    EXPECT_EQ(ReadToEnd(*file), expected);
  }

  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until it is opened for reading, so the writer needs a thread
  // of its own beside OpenFile.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    // Pieces of 100 bytes make the stream arrive bit by bit, with cuts that take no account of
    // picture borders.
    for (size_t at = 0; at < stream.bytes.size(); at += 100) {
      const size_t n = std::min<size_t>(100, stream.bytes.size() - at);
      if (write(fd, stream.bytes.data() + at, n) != ssize_t(n)) break;
    }
    // The reader sees the end of the stream only when the last writing end is closed.
    close(fd);
  });
  const auto piped = StreamReader::OpenFile(fifo.c_str(), options);
  ASSERT_TRUE(piped);
  EXPECT_EQ(ReadToEnd(*piped), expected);
  EXPECT_EQ(piped->read_error(), 0);
  writer.join();
}

TEST(StreamReaderFile, ReportsWhyAFileCannotBeRead) {
  const fs::path dir = FreshDir();
  int error = 0;
  EXPECT_EQ(StreamReader::OpenFile((dir / "missing").c_str(), {}, &error), nullptr);
  EXPECT_EQ(error, ENOENT);
  // A folder can be opened for reading and only read() fails on it, so OpenFile succeeds here. The
  // first Next then returns kEnd, as at an ordinary end, and read_error() alone tells the two
  // apart.
  const auto folder = StreamReader::OpenFile(dir.c_str());
  ASSERT_TRUE(folder);
  StreamPicture p;
  EXPECT_EQ(folder->Next(p), ReadStatus::kEnd);
  EXPECT_EQ(folder->read_error(), EISDIR);
}

}  // namespace
}  // namespace zelk::test
