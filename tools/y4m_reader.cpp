/*
 * Parses a Y4M stream, reading its text lines byte by byte and its samples in large chunks.
 * ReadHeader has to succeed first: it splits the header into tags, and the width and height they
 * leave in format_ tell ReadFrame how many bytes a picture takes. Each ReadFrame then checks the
 * marker, consumes the rest of its line and overwrites frame_ with the new samples. Failures leave
 * their message in error_ and do not rewind the input, so reading cannot resume after one.
 */
#include "tools/y4m_reader.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

namespace zelk::tool {
namespace {

// Longest header or frame line accepted; real ones are far shorter.
constexpr size_t kMaxLine = 4096;
// Also keeps the width + 1 and height + 1 of the chroma size from overflowing int.
constexpr int kMaxDimension = 65535;

// The number must fill the whole range, so "12a" and an empty value fail, as does one too large
// for int. A minus sign is accepted, which is why callers check the range themselves.
bool ParseInt(const char* begin, const char* end, int& value) {
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

// Returns false so that callers can store the message and fail in one statement.
bool Y4mReader::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

// One line without its '\n'. at_end is set when the stream ends before the
// line's first byte.
bool Y4mReader::ReadLine(std::string& line, bool& at_end) {
  line.clear();
  at_end = false;
  for (;;) {
    const int c = std::fgetc(file_);
    if (c == EOF && std::ferror(file_)) return Fail(std::strerror(errno));
    if (c == EOF) {
      at_end = line.empty();
      // An end before the first byte is no error here; the callers decide what it means.
      return at_end ? true : Fail("unexpected end of input inside a header line");
    }
    if (c == '\n') return true;
    // Tested before appending, so a line of exactly 4096 characters still passes.
    if (line.size() == kMaxLine) return Fail("header line too long");
    line.push_back(static_cast<char>(c));
  }
}

// `tag` must not be empty. For a lone letter `value` equals `end`, and ParseInt refuses the empty
// number.
bool Y4mReader::ParseTag(const std::string& tag) {
  const char* value = tag.c_str() + 1;
  const char* end = tag.c_str() + tag.size();
  switch (tag[0]) {
    case 'W':
      if (!ParseInt(value, end, format_.width) || format_.width < 1 ||
          format_.width > kMaxDimension) {
        return Fail("bad width '" + tag + "'");
      }
      return true;
    case 'H':
      if (!ParseInt(value, end, format_.height) || format_.height < 1 ||
          format_.height > kMaxDimension) {
        return Fail("bad height '" + tag + "'");
      }
      return true;
    case 'F': {
      // F30000:1001 splits at the colon into 30000 and 1001; both parts are required.
      const char* colon = std::strchr(value, ':');
      if (!colon || !ParseInt(value, colon, format_.rate_numerator) ||
          !ParseInt(colon + 1, end, format_.rate_denominator) || format_.rate_numerator <= 0 ||
          format_.rate_denominator <= 0) {
        return Fail("bad frame rate '" + tag + "'");
      }
      return true;
    }
    case 'C': {
      // Compared as a whole, so a longer name such as 420p10 is refused rather than read as 420.
      const std::string chroma = tag.substr(1);
      if (chroma == "420" || chroma == "420jpeg" || chroma == "420paldv" || chroma == "420mpeg2") {
        return true;
      }
      return Fail("unsupported chroma format '" + chroma + "' (only 8-bit 4:2:0 is supported)");
    }
    case 'I':
      // The length is tested first because strchr also finds the terminating null, so a bare "I"
      // would otherwise pass.
      if (tag.size() != 2 || !std::strchr("ptbm?", tag[1])) return Fail("bad interlace tag '" + tag + "'");
      format_.interlace = tag[1] == '?' ? 'p' : tag[1];
      return true;
    case 'A': {
      const char* colon = std::strchr(value, ':');
      // 0:0 passes as unknown, but a single zero, as in 0:1, is refused.
      if (!colon || !ParseInt(value, colon, format_.aspect_width) ||
          !ParseInt(colon + 1, end, format_.aspect_height) || format_.aspect_width < 0 ||
          format_.aspect_height < 0 || (format_.aspect_width == 0) != (format_.aspect_height == 0)) {
        return Fail("bad sample aspect '" + tag + "'");
      }
      return true;
    }
    default: return true;  // X (comments)
  }
}

bool Y4mReader::ReadHeader() {
  std::string line;
  bool at_end = false;
  if (!ReadLine(line, at_end)) return false;
  if (at_end) return Fail("empty input");
  // Checked before the tags are parsed, or the stray CR would surface as a misleading error about
  // the last tag.
  if (!line.empty() && line.back() == '\r') {
    return Fail("the header line ends in CR LF; Y4M lines end in LF alone");
  }
  constexpr const char kMagic[] = "YUV4MPEG2";
  size_t pos = std::strlen(kMagic);
  if (line.compare(0, pos, kMagic) != 0 || (line.size() > pos && line[pos] != ' ')) {
    return Fail("not a Y4M stream (no YUV4MPEG2 signature)");
  }
  while (pos < line.size()) {
    if (line[pos] == ' ') {
      ++pos;
      continue;
    }
    // The last tag has no space behind it, so find returns npos and min cuts that to the line's
    // end. line[pos] is no space here, so the tag is never empty and the loop always advances.
    const size_t next = std::min(line.find(' ', pos), line.size());
    if (!ParseTag(line.substr(pos, next - pos))) return false;
    pos = next;
  }
  // ParseTag refuses sizes below 1, so a zero means the tag was absent.
  if (format_.width == 0 || format_.height == 0) return Fail("header gives no width or height");
  return true;
}

// The picture buffer grows only as the bytes arrive, so a header that names
// a huge size costs no more memory than the input really holds.
size_t Y4mReader::ReadFrameBytes() {
  constexpr size_t kChunk = size_t{1} << 20;
  const size_t need = luma_size() + 2 * chroma_size();
  size_t got = 0;
  while (got < need) {
    const size_t step = std::min(kChunk, need - got);
    // Grows only during the first picture; later ones reuse the full buffer. A 1920x1080 picture
    // of 3110400 bytes arrives in steps of 1048576, 1048576 and 1013248.
    if (frame_.size() < got + step) frame_.resize(got + step);
    const size_t n = std::fread(frame_.data() + got, 1, step, file_);
    got += n;
    if (n < step) break;
  }
  return got;
}

Y4mReader::Result Y4mReader::ReadFrame() {
  // The marker is checked before its line is read: without it the next
  // newline may lie anywhere in the picture's samples.
  constexpr char kMarker[] = "FRAME";
  for (size_t i = 0; i < sizeof kMarker - 1; ++i) {
    const int c = std::fgetc(file_);
    if (c == EOF && std::ferror(file_)) {
      Fail(std::strerror(errno));
      return Result::kError;
    }
    // Only an end before the marker's first byte is a clean one. Later, EOF equals no marker
    // character and is reported as an error below.
    if (c == EOF && i == 0) return Result::kEnd;
    if (c != kMarker[i]) {
      Fail("picture " + std::to_string(frames_ + 1) + " does not start with a FRAME marker");
      return Result::kError;
    }
  }
  std::string line;
  bool at_end = false;
  if (!ReadLine(line, at_end)) return Result::kError;
  if (!line.empty() && line.back() == '\r') {
    Fail("the FRAME line of picture " + std::to_string(frames_ + 1) +
         " ends in CR LF; Y4M lines end in LF alone");
    return Result::kError;
  }
  // Frame parameters after a space are accepted and ignored; "FRAMEX" is refused, and so is input
  // that ends right after the marker.
  if (at_end || (!line.empty() && line[0] != ' ')) {
    Fail("bad frame marker in picture " + std::to_string(frames_ + 1));
    return Result::kError;
  }
  const size_t need = luma_size() + 2 * chroma_size();
  size_t got = 0;
  try {
    got = ReadFrameBytes();
  } catch (const std::bad_alloc&) {
    Fail("pictures of " + std::to_string(format_.width) + "x" + std::to_string(format_.height) +
         " do not fit in memory");
    return Result::kError;
  }
  if (got != need) {
    Fail("picture " + std::to_string(frames_ + 1) + " is cut off (" + std::to_string(got) + " of " +
         std::to_string(need) + " bytes)");
    return Result::kError;
  }
  // Raised only for a complete picture, which is why the messages above name frames_ + 1.
  ++frames_;
  return Result::kFrame;
}

}  // namespace zelk::tool
