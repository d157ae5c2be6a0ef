// Writers of decoded pictures: Y4M 4:2:0, one PNG per picture, and the
// library's raw output layouts.
#ifndef ZELK_TOOLS_PICTURE_WRITERS_H_
#define ZELK_TOOLS_PICTURE_WRITERS_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/output_file.h"
#include "zelk/stream.h"
#include "zelk/decoder.h"

namespace zelk::tool {

enum class OutputKind {
  kY4m,     // Y4M 4:2:0 from the shown planes
  kPng,     // one PNG per picture from the library's BGR output
  kPacked,  // packed 4:2:2, each picture in the order its layout byte names
  kYuy2,    // packed 4:2:2, every picture in YUY2 order
  kUyvy,    // packed 4:2:2, every picture in UYVY order
  kBgr24,   // the library's bottom-up BGR
};

// Whether this build writes and reads PNG: libpng is optional. Without it
// "png" is still a known format, refused with kNoPngSupport.
inline constexpr bool kHavePng = ZELK_HAVE_PNG;
inline constexpr const char* kNoPngSupport =
    "this zelk was built without PNG support (libpng was not found at build time)";

// "y4m", "png", "packed", "yuy2", "uyvy", "bgr24".
std::optional<OutputKind> OutputKindNamed(const std::string& name);
// From the output file's extension: Y4M for "-" and a name without one;
// nullopt for an extension that names no format written here (".mp4").
std::optional<OutputKind> OutputKindOfPath(const std::string& path);
// What the decoder writes for this kind of output.
OutputFormat DecoderOutputFor(OutputKind kind);

// A file name with one printf-style number conversion ("%d", "%05d"); "%%"
// stands for a percent sign.
bool IsNumberPattern(const std::string& pattern);
std::string ExpandNumberPattern(const std::string& pattern, size_t number);

struct FrameRate {
  int numerator = 25;
  int denominator = 1;
  double value() const { return double(numerator) / denominator; }
  bool operator==(const FrameRate&) const = default;
};

// What a stream file does not hold and a Y4M header does: frame rate,
// sample aspect and field order, and where known each picture's time.
struct Timing {
  FrameRate rate;
  int aspect_width = 1, aspect_height = 1;  // 0:0 unknown
  char interlace = 'p';  // Y4M I tag: p progressive, t top field first, b bottom first, m mixed
  std::vector<double> timestamps_ms;  // per picture, from 0; empty when the rate says it all
  // Picture `index`'s time in milliseconds.
  double TimeMs(size_t index) const {
    return index < timestamps_ms.size() ? timestamps_ms[index] : 1000.0 * double(index) / rate.value();
  }
};
// "N/D", a whole or decimal number ("25", "7.5"), or "ntsc" (30000/1001),
// "pal" (25), "film" (24), "ntsc-film" (24000/1001). Decimals of the rates
// 1000/1001 below a whole number ("29.97", "23.976", "59.94") mean that
// rate, as they do everywhere in video.
std::optional<FrameRate> ParseFrameRate(const char* text);

// Writes, for each picture of the stream, what the reader's last decoded
// picture left (StreamReader::shown() or output()), straight from the
// reader's buffers.
class PictureWriter {
 public:
  virtual ~PictureWriter() = default;
  // Writes the reader's last decoded picture as the stream's picture `index`.
  virtual bool Write(size_t index, const StreamReader& reader) = 0;
  // Writes a black picture (Y4M) or zero bytes, for pictures lost before
  // any was decoded.
  virtual bool WriteBlank(size_t index) = 0;
  // Completes the output; false after printing why.
  virtual bool Finish() = 0;
};

// A writer of pictures of `geometry`. Y4M and raw output go to `out`,
// already open; PNG output opens one file per picture from `pattern` (or
// `out` for "-"), each with `out`'s context.
std::unique_ptr<PictureWriter> MakePictureWriter(OutputKind kind, OutputFile& out,
                                                 const std::string& pattern,
                                                 const PictureHeader& geometry, const Timing& timing);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_PICTURE_WRITERS_H_
