/*
 * Writes down what a StreamReader returns as text, so that tests can compare two readings as
 * strings. Both ways of reading, whole or in pieces, add one PictureLine after each Next() and
 * finish with the same SummaryLine, so their texts can be compared with each other. PictureLine
 * reads the reader's current output and planes, so it must run before the next call to Next().
 */
#include "tests/stream/transcript.h"

#include "tests/support/test_support.h"

namespace zelk::test {

std::string PictureLine(const StreamReader& reader, const StreamPicture& p) {
  const PictureView v = reader.shown();
  const size_t luma = size_t(v.luma_stride) * size_t(v.padded_height);
  const std::span<const uint8_t> out = reader.output();
  std::string line = std::to_string(p.index) + " @" + std::to_string(p.offset) + "+" + std::to_string(p.bytes) +
                     " fate " + std::to_string(int(p.fate)) + " cause " + std::to_string(int(p.cause)) +
                     " status " + std::to_string(int(p.result.status)) + " " + ReasonName(p.result.reason) +
                     (p.new_output ? " new" : " old") + " output " + Md5Hex({{out.data(), out.size()}});
  // Without planes to show, the part is left out, which also keeps null pointers from the hash.
  if (v.y) line += " shown " + Md5Hex({{v.y, luma}, {v.u, luma / 4}, {v.v, luma / 4}});
  return line + "\n";
}

// A stream without losses ends in "concealed 0 at skipped". The thread tests search for that text,
// and for "cause 3" in picture lines, so the wording must change in both places.
std::string SummaryLine(const StreamSummary& s) {
  std::string line = "decoded " + std::to_string(s.decoded) + " concealed " + std::to_string(s.concealed) + " at";
  for (size_t o : s.concealed_offsets) line += ' ' + std::to_string(o);
  line += " skipped";
  for (const ByteRange& r : s.skipped) line += ' ' + std::to_string(r.offset) + '+' + std::to_string(r.bytes);
  return line + "\n";
}

std::string ReadToEnd(StreamReader& reader, bool with_summary) {
  std::string text;
  for (StreamPicture p; reader.Next(p) == ReadStatus::kPicture;) text += PictureLine(reader, p);
  return with_summary ? text + SummaryLine(reader.summary()) : text;
}

std::string Transcript(std::span<const uint8_t> stream, const StreamOptions& options) {
  StreamReader reader(stream, options);
  return ReadToEnd(reader);
}

std::string FedTranscript(std::span<const uint8_t> stream, const StreamOptions& options,
                          const std::vector<size_t>& cuts) {
  StreamReader reader(options);
  std::string text;
  size_t fed = 0;
  const auto drain = [&] {
    StreamPicture p;
    ReadStatus status;
    while ((status = reader.Next(p)) == ReadStatus::kPicture) text += PictureLine(reader, p);
    return status;
  };
  for (size_t cut : cuts) {
    // Cuts of 10 and 25 in 40 bytes feed 0-10 and 10-25, and the rest goes in after the loop. A
    // cut below the one before would wrap the unsigned length.
    reader.Feed(stream.subspan(fed, cut - fed));
    fed = cut;
    if (drain() == ReadStatus::kEnd) text += "end before finish\n";
  }
  reader.Feed(stream.subspan(fed));
  reader.Finish();
  if (drain() != ReadStatus::kEnd) text += "no end after finish\n";
  return text + SummaryLine(reader.summary());
}

}  // namespace zelk::test
