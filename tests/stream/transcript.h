// A stream reader's whole reading as text: every picture (place, bytes,
// fate, cause, result) with the MD5 of its output image and shown planes,
// then the summary. Two readings agree when their transcripts are equal.
#ifndef ZELK_TESTS_STREAM_TRANSCRIPT_H_
#define ZELK_TESTS_STREAM_TRANSCRIPT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zelk/stream.h"

namespace zelk::test {

// The line of one picture just returned by reader.Next().
std::string PictureLine(const StreamReader& reader, const StreamPicture& picture);
std::string SummaryLine(const StreamSummary& summary);

// Reads on to the end; the pictures only, or with the summary.
std::string ReadToEnd(StreamReader& reader, bool with_summary = true);
// Reads the whole stream at once.
std::string Transcript(std::span<const uint8_t> stream, const StreamOptions& options);
// Feeds the stream in pieces that end at `cuts` (increasing offsets), calling
// Next() until it needs more data after every piece, then finishes.
std::string FedTranscript(std::span<const uint8_t> stream, const StreamOptions& options,
                          const std::vector<size_t>& cuts);

}  // namespace zelk::test

#endif  // ZELK_TESTS_STREAM_TRANSCRIPT_H_
