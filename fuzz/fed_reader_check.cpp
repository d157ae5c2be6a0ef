// CheckFedStreamReader: the incremental stream reader against the reader of
// the whole buffer, on arbitrary bytes cut at arbitrary places.
#include <algorithm>
#include <random>
#include <vector>

#include "fuzz/harness.h"
#include "zelk/stream.h"

namespace zelk::fuzz {
namespace {

// FNV-1a: enough to tell two output images apart here.
uint64_t Hash(std::span<const uint8_t> bytes) {
  uint64_t h = 14695981039346656037ull;
  // No bytes leave h at its start value, so two empty outputs compare equal.
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Keeps hashes instead of samples, so that a whole stream's pictures can be held for comparison.
struct Seen {
  StreamPicture picture;
  uint64_t output = 0, shown = 0;
};

// Call this right after the Next that gave p, while the reader's output and shown planes still
// belong to that picture.
Seen SeenNow(const StreamReader& reader, const StreamPicture& p) {
  const PictureView v = reader.shown();
  const size_t luma = size_t(v.luma_stride) * size_t(v.padded_height);
  uint64_t shown = 0;
  // The factors 3 and 7 tie each hash to its plane: with a bare XOR, swapped chroma planes would
  // go unnoticed and equal ones would cancel out. Without planes, shown stays 0.
  if (v.y) shown = Hash({v.y, luma}) ^ (Hash({v.u, luma / 4}) * 3) ^ (Hash({v.v, luma / 4}) * 7);
  return {p, Hash(reader.output()), shown};
}

std::string Compare(const Seen& a, const Seen& b) {
  const StreamPicture &p = a.picture, &q = b.picture;
  if (p.index != q.index || p.offset != q.offset || p.bytes != q.bytes) return "framed differently";
  if (p.fate != q.fate || p.cause != q.cause || p.new_output != q.new_output) return "other fate";
  if (p.result.status != q.result.status || p.result.reason != q.result.reason ||
      p.result.bytes != q.result.bytes) {
    return "other decode result";
  }
  if (a.output != b.output) return "other output image";
  if (a.shown != b.shown) return "other shown planes";
  return "";
}

bool SameSummary(const StreamSummary& a, const StreamSummary& b) {
  // The sizes of the skipped lists must match here, because the loop below indexes both by a's
  // size.
  if (a.decoded != b.decoded || a.concealed != b.concealed || a.concealed_offsets != b.concealed_offsets ||
      a.skipped.size() != b.skipped.size()) {
    return false;
  }
  for (size_t i = 0; i < a.skipped.size(); ++i) {
    if (a.skipped[i].offset != b.skipped[i].offset || a.skipped[i].bytes != b.skipped[i].bytes) return false;
  }
  return true;
}

// Up to 16 cut points, increasing, drawn from the seed.
std::vector<size_t> Cuts(size_t size, uint8_t seed) {
  std::mt19937 random(seed);
  std::vector<size_t> cuts;
  const size_t pieces = 1 + random() % 16;
  // Cuts may repeat or fall on 0 or size, which leads to empty Feed calls: cuts 0, 5, 5 in 8 bytes
  // feed 0, 5, 0 and then 3 bytes. An empty stream gets no cuts.
  for (size_t i = 0; i < pieces && size > 0; ++i) cuts.push_back(random() % (size + 1));
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

}  // namespace

std::string CheckFedStreamReader(std::span<const uint8_t> input) {
  if (input.size() < kFedReaderPrefix) return "";
  StreamOptions options;
  constexpr OutputFormat kFormats[] = {OutputFormat::kNone, OutputFormat::kPacked, OutputFormat::kBgr24,
                                       OutputFormat::kPacked};
  options.decode.deblock = input[0] & 1;
  options.decode.watermark = input[0] & 2;
  options.decode.output = kFormats[(input[0] >> 2) & 3];
  options.settings.max_width = options.settings.max_height = (input[0] & 16) ? 64 : kFuzzMaxSide;
  options.settings.plain_kernels = input[0] & 32;
  const std::span<const uint8_t> stream = input.subspan(kFedReaderPrefix);

  std::vector<Seen> whole;
  StreamReader reader(stream, options);
  // This reader stays in use after the loop, as its summary is compared at the end.
  for (StreamPicture p; reader.Next(p) == ReadStatus::kPicture;) whole.push_back(SeenNow(reader, p));

  StreamReader fed(options);
  size_t count = 0, at = 0;
  std::string failure;
  // Takes every picture the fed reader can give so far and compares it with the next one in whole.
  // count lives outside, so numbering carries on from one call to the next.
  const auto drain = [&](bool finished) {
    StreamPicture p;
    ReadStatus status;
    while (failure.empty() && (status = fed.Next(p)) == ReadStatus::kPicture) {
      // Tested before whole[count] is read, which would otherwise run past the end.
      if (count >= whole.size()) {
        failure = "more pictures than the whole buffer gives";
      } else if (std::string e = Compare(SeenNow(fed, p), whole[count]); !e.empty()) {
        failure = "picture " + std::to_string(count) + ": " + e;
      }
      ++count;
    }
    // status is set only if the loop called Next, which an earlier failure prevents; failure must
    // therefore be tested first.
    if (failure.empty() && finished && status != ReadStatus::kEnd) failure = "no end after Finish";
    // Until Finish is called more bytes may follow, so kEnd is wrong even when the last cut lies
    // at the stream's end.
    if (failure.empty() && !finished && status == ReadStatus::kEnd) failure = "end before Finish";
  };
  for (size_t cut : Cuts(stream.size(), input[1])) {
    // Relies on the cuts being sorted: with a smaller cut, cut - at would wrap around.
    fed.Feed(stream.subspan(at, cut - at));
    at = cut;
    drain(false);
  }
  fed.Feed(stream.subspan(at));
  fed.Finish();
  drain(true);
  if (!failure.empty()) return failure;
  // drain catches surplus pictures, but a shortfall shows only once the stream has ended.
  if (count != whole.size()) return "fewer pictures than the whole buffer gives";
  if (!SameSummary(fed.summary(), reader.summary())) return "other summary";
  return "";
}

}  // namespace zelk::fuzz
