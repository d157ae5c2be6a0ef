// Bounded decoding API of the zelk library.
//
// Every call takes the compressed picture as bytes with a length and every
// buffer with its size; nothing outside them is read or written. A Decoder
// holds no state shared with other Decoder objects, so decoders on different
// threads never interfere.
#ifndef ZELK_DECODER_H_
#define ZELK_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "zelk/export.h"
#include "zelk/result.h"  // Reason, Damage

namespace zelk {

enum class StreamKind : uint8_t { kA0 = 0xA0, kA1 = 0xA1, kA3 = 0xA3 };
enum class PictureType : uint8_t { kIntra = 0xA0, kDelta = 0xA1, kRepeat = 0xA2 };

// Matches the legacy entry's results.
enum class Status : int { kDecoded = 1, kRefused = -1, kDamaged = -2 };

// Short lower-case name of a reason ("run-past-range", ...).
ZELK_EXPORT const char* ReasonName(Reason reason);

struct PictureHeader {
  StreamKind kind = StreamKind::kA1;
  PictureType type = PictureType::kIntra;
  uint16_t height = 0;
  uint16_t width = 0;
  uint8_t scale = 0;          // quality scale (kind A1) or quantiser (A3, A0)
  uint8_t output_layout = 0;  // 0 YUY2, 1 UYVY

  int padded_height() const { return (height + 15) & ~15; }
  int padded_width() const { return (width + 15) & ~15; }
  int macroblock_rows() const { return padded_height() / 16; }
  int macroblock_columns() const { return padded_width() / 16; }
  size_t macroblock_count() const {
    return static_cast<size_t>(macroblock_rows()) * static_cast<size_t>(macroblock_columns());
  }
  size_t luma_size() const {
    return static_cast<size_t>(padded_height()) * static_cast<size_t>(padded_width());
  }
  size_t chroma_size() const { return luma_size() / 4; }
  // Index of the first byte of bit data: 10 for kind A1, 11 for A3 and A0.
  size_t bit_data_offset() const { return kind == StreamKind::kA1 ? 10 : 11; }
  // Strength the deblocking filter uses for this picture.
  int deblocking_strength() const { return kind == StreamKind::kA1 ? scale / 10 : scale; }
};

// What a decode call writes into the caller's output image. Chroma is never
// interpolated: each U/V pair serves a 2x2 group of pixels. RGB values are
// BT.601 video range, the same fixed-point arithmetic in every RGB format.
enum class OutputFormat : uint8_t {
  kNone,    // planes only: nothing is written (the default)
  kPacked,  // packed 4:2:2, YUY2 or UYVY as the header's layout byte says
  kBgr24,   // 3 bytes a pixel, blue-green-red, always bottom row first
  kI420,    // the picture's Y, U and V planes: W x H and ceil(W/2) x ceil(H/2)
  kBgr,     // 3 bytes a pixel: blue, green, red
  kRgb,     // 3 bytes a pixel: red, green, blue
  kBgra,    // 4 bytes a pixel: blue, green, red, 255
  kRgba,    // 4 bytes a pixel: red, green, blue, 255
  kYuy2,    // packed 4:2:2 in Y U Y V order, whatever the layout byte says
  kUyvy,    // packed 4:2:2 in U Y V Y order
};

// Where a decode call writes its output image, and how its rows lie.
//
// Every format but kI420 writes plane[0] alone. kI420 writes Y, U and V into
// plane[0], plane[1] and plane[2]; when plane[1] and plane[2] are both empty,
// plane[0] holds all three, U right after Y's H rows of pitch[0] bytes and V
// right after U's ceil(H/2) rows of pitch[1] bytes.
//
// pitch[i] is the distance in bytes from the start of one row of plane i to
// the start of the next; 0 means the row's own length (OutputRowBytes), so
// rows follow one another without gaps. A pitch shorter than the row is
// refused. A plane must hold (rows - 1) * pitch + row bytes; the bytes
// between rows are never written.
struct OutputImage {
  OutputImage() = default;
  // One buffer with rows (and for kI420 planes) back to back.
  OutputImage(std::span<uint8_t> bytes) : plane{bytes, {}, {}} {}  // NOLINT: implicit on purpose
  std::span<uint8_t> plane[3];
  size_t pitch[3] = {0, 0, 0};
  // kBgr, kRgb, kBgra, kRgba: the last picture row first in memory.
  bool bottom_up = false;
};

// Bytes of one row of `plane` (0 Y or the packed image, 1 U, 2 V) in the
// given format, and the number of rows: the smallest pitch and the rows a
// plane holds. Zero for planes the format does not write.
ZELK_EXPORT size_t OutputRowBytes(const PictureHeader& header, OutputFormat format, int plane = 0);
ZELK_EXPORT size_t OutputRows(const PictureHeader& header, OutputFormat format, int plane = 0);

// Bytes of output a picture of this header needs in the given format with
// rows (and planes) back to back.
ZELK_EXPORT size_t OutputSize(const PictureHeader& header, OutputFormat format);

// Copies an image with rows and planes back to back, as a span output holds
// it (StreamReader::output(), ParallelPicture::output), into `to` at its
// pitches and row order. kBufferTooSmall, with nothing written, when
// `image` holds fewer than OutputSize bytes or `to` does not fit.
ZELK_EXPORT Reason CopyOutputImage(const PictureHeader& header, OutputFormat format,
                                   std::span<const uint8_t> image, const OutputImage& to);

struct HeaderInfo {
  Status status = Status::kRefused;  // kDecoded when the header is acceptable
  Reason reason = Reason::kNone;
  PictureHeader header;  // filled as far as the bytes allowed
};

// Reads and checks a picture header without decoding anything. A kind A1
// header with an output layout other than 0 and 1 is acceptable here; whether
// it can be decoded depends on the requested output (see DecodeOptions).
ZELK_EXPORT HeaderInfo ReadPictureHeader(std::span<const uint8_t> picture);

struct DecodeOptions {
  bool deblock = false;
  bool watermark = false;
  // kPacked refuses a picture whose layout byte names no packed order. The
  // watermark marks RGB and packed images (the same pixels and colours in
  // every RGB format); kNone and kI420 are not marked.
  OutputFormat output = OutputFormat::kNone;
};

// Which of the two plane sets of a decode holds the picture it displays.
enum class ShownPlanes : uint8_t {
  kCurrent,    // delta pictures, and intra pictures of kinds A3 and A0
  kReference,  // repeat pictures, and intra pictures of kind A1
};

struct DecodeResult {
  Status status = Status::kRefused;
  Reason reason = Reason::kNone;
  PictureHeader header;
  // Bytes the picture occupies: its first bit-data byte index plus the bytes
  // its consumed bits touch. Set for decoded pictures.
  size_t bytes = 0;
  Damage damage;  // set for damaged pictures
  // Set for decoded pictures: the planes the output was converted from.
  // After an intra picture of kinds A3 and A0 the reference planes hold the
  // same samples as the current ones.
  ShownPlanes shown = ShownPlanes::kCurrent;
  bool ok() const { return status == Status::kDecoded; }
};

// One plane set supplied by the caller: Y of padded height x padded width
// samples, U and V of a quarter of that each, rows without gaps.
struct PlaneBuffers {
  std::span<uint8_t> y, u, v;
};

// Read-only view of a plane set for a picture of the given size.
struct PictureView {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int width = 0;
  int height = 0;
  int luma_stride = 0;    // padded width
  int chroma_stride = 0;  // padded width / 2
  int padded_height = 0;
};

struct Settings {
  // Headers wider or taller than this are refused (kPictureTooLarge).
  int max_width = 8192;
  int max_height = 8192;
  // Decode with the plain C++ kernels and the byte-at-a-time bit reader
  // instead of the fastest ones this CPU runs. The output is the same to the
  // last byte either way; this is the reference path, for checking and
  // measuring the fast one.
  bool plain_kernels = false;
  // Bytes the parallel decoder (and a stream reader on several threads)
  // may hold in frames and plane sets, counting every one it could fill as
  // full. Where pictures are large it decodes fewer pictures ahead, on
  // fewer threads; one picture at a time on one worker thread goes on
  // whatever the budget, so every stream still decodes. A single Decoder
  // holds one picture's planes and is not limited by it.
  size_t memory_budget = size_t{1} << 30;
};

class ZELK_EXPORT Decoder {
 public:
  explicit Decoder(const Settings& settings = {});
  ~Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes one picture into the decoder's own plane sets. They start as zero
  // bytes and are reallocated (as zeros) when the padded picture size
  // changes. The output image must fit options.output (see OutputImage); a
  // span holds OutputSize(header, options.output) bytes. A refused or
  // damaged picture leaves the output untouched. A moved-from Decoder
  // refuses every picture (kMovedFrom) and shows no planes.
  DecodeResult Decode(std::span<const uint8_t> picture, const DecodeOptions& options,
                      std::span<uint8_t> output = {});
  DecodeResult Decode(std::span<const uint8_t> picture, const DecodeOptions& options,
                      const OutputImage& output);

  // Decodes one picture with caller-owned plane sets, which must each hold
  // the sizes that PictureHeader::luma_size() and chroma_size() give.
  DecodeResult Decode(std::span<const uint8_t> picture, const DecodeOptions& options,
                      const PlaneBuffers& current, const PlaneBuffers& reference,
                      std::span<uint8_t> output);
  DecodeResult Decode(std::span<const uint8_t> picture, const DecodeOptions& options,
                      const PlaneBuffers& current, const PlaneBuffers& reference,
                      const OutputImage& output);

  // The decoder's own plane sets as the last accepted picture left them, and
  // the one that picture displayed (the reference for repeat pictures and for
  // kind A1 intra pictures, the current picture otherwise).
  PictureView current() const;
  PictureView reference() const;
  PictureView shown() const;

  // Zeroes the decoder's own plane sets.
  void Reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelk

#endif  // ZELK_DECODER_H_
