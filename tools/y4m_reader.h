// Reader of YUV4MPEG2 (Y4M) streams of 8-bit 4:2:0 pictures, over a FILE*.
#ifndef ZELK_TOOLS_Y4M_READER_H_
#define ZELK_TOOLS_Y4M_READER_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zelk::tool {

struct Y4mFormat {
  int width = 0;
  int height = 0;
  int rate_numerator = 25;  // frame rate (F tag); 25:1 when absent
  int rate_denominator = 1;
  char interlace = 'p';  // I tag: p, t, b or m; 'p' when absent or '?'
  int aspect_width = 1, aspect_height = 1;  // A tag; 1:1 when absent, 0:0 unknown
  int chroma_width() const { return (width + 1) / 2; }
  int chroma_height() const { return (height + 1) / 2; }
  double frame_rate() const { return static_cast<double>(rate_numerator) / rate_denominator; }
};

class Y4mReader {
 public:
  enum class Result { kFrame, kEnd, kError };

  // The reader does not own `file`.
  explicit Y4mReader(std::FILE* file) : file_(file) {}

  // Reads the stream header. Accepts W, H, F, I, A, C420, C420jpeg,
  // C420paldv, C420mpeg2 or no C tag (4:2:0); ignores X. Other chroma
  // formats and bit depths are refused.
  bool ReadHeader();
  // Reads the next picture into y(), u(), v(). kEnd at a clean end of the
  // stream; kError (see error()) for a bad frame marker or a cut-off frame.
  Result ReadFrame();

  const Y4mFormat& format() const { return format_; }
  const std::string& error() const { return error_; }
  int frames_read() const { return frames_; }
  // Planes of the last picture read, rows without gaps: width x height,
  // chroma_width x chroma_height.
  const uint8_t* y() const { return frame_.data(); }
  const uint8_t* u() const { return frame_.data() + luma_size(); }
  const uint8_t* v() const { return u() + chroma_size(); }

 private:
  size_t luma_size() const { return static_cast<size_t>(format_.width) * format_.height; }
  size_t chroma_size() const {
    return static_cast<size_t>(format_.chroma_width()) * format_.chroma_height();
  }
  bool ReadLine(std::string& line, bool& at_end);
  // Reads one picture's samples; returns how many bytes arrived.
  size_t ReadFrameBytes();
  bool ParseTag(const std::string& tag);
  bool Fail(std::string message);

  std::FILE* file_;
  Y4mFormat format_;
  std::vector<uint8_t> frame_;
  std::string error_;
  int frames_ = 0;
};

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_Y4M_READER_H_
