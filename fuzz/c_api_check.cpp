// CheckCInterface: every entry point of zelk.h with sizes, pitches, formats,
// struct sizes and null pointers drawn from the input.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "zelk/zelk.h"

namespace zelk::fuzz {
namespace {

// Output buffers larger than this are given as a small buffer that says so
// (a caller never lies about its buffer), so one input stays cheap.
constexpr size_t kMaxOutputBytes = size_t{1} << 22;
// A stray write of this very value goes unseen, so the buffer checks can miss a write but never
// report one that did not happen.
constexpr uint8_t kSentinel = 0xA5;
constexpr int kFormats[] = {ZELK_FORMAT_NONE, ZELK_FORMAT_I420, ZELK_FORMAT_BGR,  ZELK_FORMAT_RGB,
                            ZELK_FORMAT_BGRA, ZELK_FORMAT_RGBA, ZELK_FORMAT_YUY2, ZELK_FORMAT_UYVY,
                            ZELK_FORMAT_PACKED, 9, -1, 0x7fffffff};

struct Bytes {
  std::span<const uint8_t> rest;
  // An exhausted input yields zeros instead of failing, so the checks can draw without counting.
  // Every check draws from the same Bytes by reference: one more or one fewer draw shifts the
  // meaning of all later bytes.
  uint8_t Take() {
    if (rest.empty()) return 0;
    const uint8_t b = rest[0];
    rest = rest.subspan(1);
    return b;
  }
};

// A zero-initialised struct that says its size, as callers make them.
template <class T>
T Sized() {
  T t{};
  t.struct_size = sizeof t;
  return t;
}

// Takes the error codes as one unbroken range with ZELK_ERR_STATE lowest and ZELK_ERR_NULL
// highest. A code added outside those ends would be reported as undocumented.
bool IsError(int rc) { return rc >= ZELK_ERR_STATE && rc <= ZELK_ERR_NULL; }

// A pitch for a row of `row` bytes: none, one short, exact, padded, or one
// whose product with the rows cannot fit.
size_t PitchFor(uint8_t mode, size_t row) {
  // The padding comes from the mode's upper bits: mode 27 gives 27 % 6 = 3 and 27 >> 3 = 3, so row
  // + 3, while mode 3 pads by 0. Two pitches of SIZE_MAX / 2 still fit in size_t, three do not.
  switch (mode % 6) {
    case 0: return 0;
    case 1: return row == 0 ? 0 : row - 1;
    case 2: return row;
    case 3: return row + (mode >> 3);
    case 4: return SIZE_MAX / 2;
    default: return SIZE_MAX;
  }
}

// One caller image, sized from the header through zelk_output_size, with
// the declared sizes cut short as `size_mode` says. Every byte starts as
// the sentinel so that writes outside the rows show.
struct CallerImage {
  std::vector<uint8_t> planes[3];
  zelk_output out{};
  size_t row_bytes[3] = {}, rows[3] = {};
  bool sized = false;  // zelk_output_size accepted every plane

  CallerImage(const zelk_header& header, int format, Bytes& in) {
    out.struct_size = sizeof out;
    out.format = format;
    // Bit 0 is bottom_up, bits 1 and 2 the size cut, bit 3 the single I420 buffer, bit 4 the short
    // struct. Flags 0x0B thus give a bottom-up image one byte short, with U and V sharing Y's
    // buffer.
    const uint8_t flags = in.Take();
    out.bottom_up = flags & 1;
    const int plane_count = format == ZELK_FORMAT_I420 ? 3 : 1;
    sized = true;
    for (int p = 0; p < plane_count; ++p) {
      const uint8_t pitch_mode = in.Take();
      size_t row = 0, bytes = 0;
      // Pitch 0 is asked first, for the row length and row count alone; the drawn pitch is built
      // from that row. A refused plane ends the loop and leaves it and the later ones null with
      // size 0.
      if (zelk_output_size(&header, format, p, 0, &row, &rows[p], nullptr) != 0) {
        sized = false;
        break;
      }
      row_bytes[p] = row;
      out.pitch[p] = PitchFor(pitch_mode, row);
      const int rc = zelk_output_size(&header, format, p, out.pitch[p], nullptr, nullptr, &bytes);
      // A refused pitch gives no byte count, so the buffer is sized for tightly packed rows; the
      // bad pitch stays in `out` for the call under test to meet.
      if (rc != 0) bytes = std::min(row * rows[p], kMaxOutputBytes);
      size_t size = std::min(bytes, kMaxOutputBytes);
      switch ((flags >> 1) % 4) {
        case 1: size = size == 0 ? 0 : size - 1; break;
        case 2: size = 0; break;
        case 3: size /= 2; break;
        default: break;
      }
      planes[p].assign(size, kSentinel);
      // data() of an empty vector need not be null, so a plane without bytes is made null
      // explicitly.
      out.data[p] = planes[p].empty() ? nullptr : planes[p].data();
      out.size[p] = size;
    }
    // I420 from one buffer: U and V follow Y in data[0].
    if (plane_count == 3 && (flags & 8)) {
      // The U and V vectors stay allocated and filled although `out` no longer points to them, so
      // Untouched still covers them; GapsUntouched skips them by their null data.
      out.data[1] = out.data[2] = nullptr;
      out.size[1] = out.size[2] = 0;
    }
    if (flags & 16) out.struct_size = sizeof out - 1;
  }

  bool Untouched() const {
    for (const auto& p : planes) {
      if (std::any_of(p.begin(), p.end(), [](uint8_t b) { return b != kSentinel; })) return false;
    }
    return true;
  }

  // The bytes between one row's end and the next row's start are never
  // written (separate planes only, with a pitch past the row).
  bool GapsUntouched() const {
    // For 3 rows of 6 bytes at pitch 10, bytes 6..9 and 16..19 must still hold the sentinel; what
    // follows the last row is not looked at. The limit on the pitch also keeps the absurd pitches
    // out of the offset products, and the test against the vector's size stops at the end of a
    // shortened buffer.
    for (int p = 0; p < 3; ++p) {
      if (out.data[p] == nullptr || out.pitch[p] <= row_bytes[p] || out.pitch[p] > kMaxOutputBytes) continue;
      for (size_t r = 0; r + 1 < rows[p]; ++r) {
        const size_t gap = r * out.pitch[p] + row_bytes[p];
        const size_t gap_end = (r + 1) * out.pitch[p];
        for (size_t i = gap; i < gap_end && i < planes[p].size(); ++i) {
          if (planes[p][i] != kSentinel) return false;
        }
      }
    }
    return true;
  }
};

// Returns the first entry point that does not answer as expected. The structs passed along have
// their proper sizes, so that a null pointer is not hidden behind a struct size error.
std::string CheckNullArguments() {
  auto info = Sized<zelk_header_info>();
  auto result = Sized<zelk_result>();
  auto planes = Sized<zelk_planes>();
  auto summary = Sized<zelk_stream_summary>();
  auto picture = Sized<zelk_stream_picture>();
  const uint8_t byte = 0;
  if (zelk_read_header(nullptr, 1, &info) != ZELK_ERR_NULL) return "read_header: null picture";
  if (zelk_read_header(&byte, 1, nullptr) != ZELK_ERR_NULL) return "read_header: null info";
  if (zelk_output_size(nullptr, ZELK_FORMAT_I420, 0, 0, nullptr, nullptr, nullptr) != ZELK_ERR_NULL) {
    return "output_size: null header";
  }
  if (zelk_decoder_open(nullptr, nullptr) != ZELK_ERR_NULL) return "decoder_open: null decoder";
  if (zelk_decode(nullptr, &byte, 1, nullptr, nullptr, &result) != ZELK_ERR_NULL) return "decode: null decoder";
  if (zelk_decoder_shown(nullptr, &planes) != ZELK_ERR_NULL) return "decoder_shown: null decoder";
  if (zelk_decoder_reset(nullptr) != ZELK_ERR_NULL) return "decoder_reset: null decoder";
  // The close functions are called for their effect alone: the check is that closing null returns
  // at all.
  zelk_decoder_close(nullptr);
  if (zelk_stream_open_memory(&byte, 1, nullptr, nullptr) != ZELK_ERR_NULL) return "open_memory: null stream";
  zelk_stream* stream = nullptr;
  // The length is 1, not 0, so that the null pointer cannot pass as an empty stream.
  if (zelk_stream_open_memory(nullptr, 1, nullptr, &stream) != ZELK_ERR_NULL) return "open_memory: null data";
  if (zelk_stream_open_file(nullptr, nullptr, &stream, nullptr) != ZELK_ERR_NULL) return "open_file: null path";
  if (zelk_stream_open_fed(nullptr, nullptr) != ZELK_ERR_NULL) return "open_fed: null stream";
  if (zelk_stream_feed(nullptr, &byte, 1) != ZELK_ERR_NULL) return "feed: null stream";
  if (zelk_stream_finish(nullptr) != ZELK_ERR_NULL) return "finish: null stream";
  if (zelk_stream_next(nullptr, &picture) != ZELK_ERR_NULL) return "next: null stream";
  if (zelk_stream_seek(nullptr, 0) != ZELK_ERR_NULL) return "seek: null stream";
  if (zelk_stream_get_summary(nullptr, &summary) != ZELK_ERR_NULL) return "summary: null stream";
  if (zelk_stream_shown(nullptr, &planes) != ZELK_ERR_NULL) return "stream_shown: null stream";
  zelk_stream_close(nullptr);
  zelk_encoder* encoder = nullptr;
  auto encoded = Sized<zelk_encoded_picture>();
  if (zelk_encoder_open(nullptr, &encoder) != ZELK_ERR_NULL) return "encoder_open: null settings";
  if (zelk_encode(nullptr, nullptr, &encoded) != ZELK_ERR_NULL) return "encode: null encoder";
  zelk_encoder_close(nullptr);
  return "";
}

std::string CheckDecoder(std::span<const uint8_t> picture, const zelk_header& header, int format,
                         uint8_t settings_byte, Bytes& in) {
  auto settings = Sized<zelk_decoder_settings>();
  settings.max_width = settings.max_height = (settings_byte & 1) ? 64 : kFuzzMaxSide;
  settings.plain_kernels = (settings_byte >> 1) & 1;
  zelk_decoder* decoder = nullptr;
  if (zelk_decoder_open(&settings, &decoder) != 0 || decoder == nullptr) return "decoder_open failed";
  std::string failure;
  // Both rounds use one decoder, so the second starts from whatever the first left behind, unless
  // flag bit 4 reset it. The image is new each round, its sentinels intact.
  for (int round = 0; round < 2 && failure.empty(); ++round) {
    CallerImage image(header, format, in);
    const uint8_t flags = in.Take();
    auto options = Sized<zelk_decode_options>();
    options.deblock = flags & 1;
    options.watermark = (flags >> 1) & 1;
    auto result = Sized<zelk_result>();
    // The image is built even when it is not passed, so the same number of bytes is drawn either
    // way and Untouched can still be asked of it.
    const bool no_output = flags & 4;
    const int rc = zelk_decode(decoder, picture.data(), picture.size(), (flags & 8) ? nullptr : &options,
                               no_output ? nullptr : &image.out, &result);
    // A return of 0 does not mean a picture was decoded; result.status tells. The order matters:
    // cases that may write nothing are held to an untouched buffer first, and only then are the
    // others checked for writes between rows.
    if (rc != 0 && !IsError(rc)) failure = "decode returned an undocumented value";
    else if ((rc != 0 || result.status != ZELK_STATUS_DECODED || no_output) && !image.Untouched()) {
      failure = "a decode that wrote no image changed the caller's buffer";
    } else if (!image.GapsUntouched()) {
      failure = "decode wrote between rows";
    } else if (rc == 0 && result.status == ZELK_STATUS_DECODED && result.bytes > picture.size()) {
      failure = "decoded picture longer than its bytes";
    }
    auto planes = Sized<zelk_planes>();
    if (failure.empty() && zelk_decoder_shown(decoder, &planes) != 0) failure = "decoder_shown failed";
    // A null y is accepted, as nothing may have been decoded yet; strides are compared only when
    // there are planes.
    if (failure.empty() && planes.y != nullptr && (planes.luma_stride < planes.width || planes.width < 0)) {
      failure = "shown planes narrower than the picture";
    }
    if (flags & 16) zelk_decoder_reset(decoder);
  }
  zelk_decoder_close(decoder);
  return failure;
}

std::string DrainStream(zelk_stream* stream, int format, Bytes& in) {
  // At most 16 pictures are read, to bound the cost of one input. Running out of data ends the
  // loop like the end of the stream, so the same function serves fed readers between feeds. The
  // stream is left open on every return; closing it is the caller's part.
  for (int i = 0; i < 16; ++i) {
    auto picture = Sized<zelk_stream_picture>();
    const int rc = zelk_stream_next(stream, &picture);
    if (rc == ZELK_STREAM_END || rc == ZELK_STREAM_NEED_MORE_DATA) break;
    if (rc != ZELK_STREAM_PICTURE) return "stream_next returned an unexpected value";
    if (!picture.new_output) continue;
    CallerImage image(picture.result.header, format, in);
    auto shown = Sized<zelk_header>();
    const int out_rc = zelk_stream_output(stream, &image.out, (in.Take() & 1) ? nullptr : &shown);
    if (out_rc != 0 && !IsError(out_rc)) return "stream_output returned an undocumented value";
    if (out_rc != 0 && !image.Untouched()) return "a failed stream_output changed the caller's buffer";
    if (!image.GapsUntouched()) return "stream_output wrote between rows";
    auto planes = Sized<zelk_planes>();
    if (zelk_stream_shown(stream, &planes) != 0) return "stream_shown failed";
  }
  auto summary = Sized<zelk_stream_summary>();
  if (zelk_stream_get_summary(stream, &summary) != 0) return "get_summary failed";
  return "";
}

std::string CheckStreams(std::span<const uint8_t> data, int format,
                         uint8_t settings_byte, Bytes& in) {
  // One byte sets everything here: bits 0 to 4 the limits, kernels, threads, deblocking and
  // watermark, bit 5 the seek below and bit 6 the memory budget. CheckDecoder reads bits 0 and 1
  // of it the same way.
  auto settings = Sized<zelk_stream_settings>();
  settings.format = format;
  settings.max_width = settings.max_height = (settings_byte & 1) ? 64 : kFuzzMaxSide;
  settings.plain_kernels = (settings_byte >> 1) & 1;
  settings.threads = (settings_byte >> 2) & 1 ? 2 : 1;
  settings.deblock = (settings_byte >> 3) & 1;
  settings.watermark = (settings_byte >> 4) & 1;
  settings.memory_budget = (settings_byte >> 6) & 1;  // one byte: one picture ahead on one thread
  zelk_stream* stream = nullptr;
  const int rc = zelk_stream_open_memory(data.data(), data.size(), &settings, &stream);
  if (rc != 0) {
    if (!IsError(rc)) return "open_memory returned an undocumented value";
    if (stream != nullptr) return "failed open_memory set its stream";
    return "";
  }
  const uint8_t b = 0;
  if (zelk_stream_feed(stream, &b, 1) != ZELK_ERR_STATE) return "feeding a memory reader";
  std::string failure = DrainStream(stream, format, in);
  // With bit 5 set no byte is drawn, so the draws after this one move up by one.
  const size_t seek_to = (settings_byte & 0x20) ? SIZE_MAX : in.Take();
  const int seek_rc = zelk_stream_seek(stream, seek_to);
  if (failure.empty() && seek_rc != 0 && seek_rc != ZELK_ERR_ARGUMENT) failure = "seek: unexpected value";
  // Draining again after an accepted seek shows that the reader still delivers pictures properly
  // once it has been run and repositioned.
  if (failure.empty() && seek_rc == 0) failure = DrainStream(stream, format, in);
  zelk_stream_close(stream);
  if (!failure.empty()) return failure;

  if (zelk_stream_open_fed(&settings, &stream) != 0) return "open_fed failed on settings open_memory took";
  if (zelk_stream_seek(stream, 0) != ZELK_ERR_ARGUMENT) failure = "seeking a fed reader";
  // The modulus is size + 1 so that the cut may also fall at either end: 9 bytes and a draw of 23
  // give 23 % 10 = 3, hence feeds of 3 and 6 bytes. Draining between the two makes the reader stop
  // wherever the cut falls, even inside a picture.
  const size_t cut = data.empty() ? 0 : in.Take() % (data.size() + 1);
  if (failure.empty() && zelk_stream_feed(stream, data.data(), cut) != 0) failure = "feed failed";
  if (failure.empty()) failure = DrainStream(stream, format, in);
  if (failure.empty() && zelk_stream_feed(stream, data.data() + cut, data.size() - cut) != 0) {
    failure = "second feed failed";
  }
  if (failure.empty() && zelk_stream_finish(stream) != 0) failure = "finish failed";
  if (failure.empty()) failure = DrainStream(stream, format, in);
  zelk_stream_close(stream);
  return failure;
}

// A stride for rows of `width` samples: exact, one short, padded, bottom-up
// (the first row last in memory), or none.
ptrdiff_t StrideFor(uint8_t mode, int width) {
  // Width 17 gives strides of 17, 16, 20, -17 and 0.
  switch (mode % 5) {
    case 0: return width;
    case 1: return width - 1;
    case 2: return width + 3;
    case 3: return -width;
    default: return 0;
  }
}

// One plane of `rows` rows at `stride`; the pointer the encoder gets is the
// first row's, at the end of the buffer for a negative stride.
struct InputPlane {
  std::vector<uint8_t> bytes;
  const uint8_t* first = nullptr;
  InputPlane(ptrdiff_t stride, int width, int rows, uint8_t seed) {
    const size_t pitch = size_t(stride < 0 ? -stride : stride);
    // Rows are at least `width` apart in the buffer even when the stride is short or 0, and the
    // last row has no padding. For width 17 and 3 rows, stride 20 takes 2 * 20 + 17 = 57 bytes and
    // stride 16 takes 2 * 17 + 17 = 51.
    bytes.resize(rows == 0 ? 0 : (rows - 1) * std::max(pitch, size_t(width)) + size_t(width));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(seed + i * 13);
    if (bytes.empty()) return;
    // At stride -17 with 3 rows the first row starts at byte 34 and the third at byte 0, so
    // stepping by the stride stays inside the buffer.
    first = stride < 0 ? bytes.data() + (rows - 1) * pitch : bytes.data();
  }
};

std::string CheckEncoder(Bytes& in) {
  constexpr int kKinds[] = {0, ZELK_KIND_A0, ZELK_KIND_A1, ZELK_KIND_A3, 7};
  constexpr int kSides[] = {0, 1, 17, 64, -1, 65536};
  constexpr double kRates[] = {0, 25, -1, 1e300};
  auto settings = Sized<zelk_encoder_settings>();
  settings.kind = kKinds[in.Take() % std::size(kKinds)];
  settings.width = kSides[in.Take() % std::size(kSides)];
  settings.height = kSides[in.Take() % std::size(kSides)];
  const uint8_t b = in.Take();
  // The settings below share this byte, so they are tied together: b = 112 gives scale 112, frame
  // rate 25 (112 >> 6 = 1), bit rate 2e5 and intra period 2. A bit rate therefore never comes with
  // scale 0.
  settings.scale = b % 128 == 127 ? -1 : b % 128;
  settings.frame_rate = kRates[b >> 6];
  settings.bit_rate = (b & 32) ? 2e5 : 0;
  settings.intra_period = (b & 16) ? 2 : 0;
  settings.output_layout = in.Take() % 3;
  zelk_encoder* encoder = nullptr;
  const int rc = zelk_encoder_open(in.Take() & 1 ? nullptr : &settings, &encoder);
  if (rc != 0) {
    if (!IsError(rc)) return "encoder_open returned an undocumented value";
    if (encoder != nullptr) return "failed encoder_open set its encoder";
    return "";
  }
  // The only side in kSides above 64 is 65536, so getting here means that it was accepted.
  // Returning now also avoids allocating planes of that size.
  if (settings.width > 64 || settings.height > 64) {
    zelk_encoder_close(encoder);
    return "encoder_open took a size outside 1..65535 or the check's sizes";
  }
  const int cw = (settings.width + 1) / 2, ch = (settings.height + 1) / 2;
  std::string failure;
  zelk_decoder* decoder = nullptr;
  zelk_decoder_open(nullptr, &decoder);
  // One encoder and one decoder serve both pictures, so a second picture coded from the first
  // finds its reference in the decoder.
  for (int i = 0; i < 2 && failure.empty(); ++i) {
    const uint8_t modes = in.Take();
    // The two strides come from overlapping bits of `modes`: 27 gives 27 % 5 = 2, padded luma, and
    // 27 >> 3 = 3, bottom-up chroma.
    const ptrdiff_t ys = StrideFor(modes, settings.width), cs = StrideFor(modes >> 3, cw);
    InputPlane y(ys, settings.width, settings.height, modes), u(cs, cw, ch, 1), v(cs, cw, ch, 2);
    auto picture = Sized<zelk_input_picture>();
    picture.y = (modes & 0x40) ? nullptr : y.first;
    picture.u = u.first;
    picture.v = v.first;
    picture.y_stride = ys;
    picture.u_stride = picture.v_stride = cs;
    auto encoded = Sized<zelk_encoded_picture>();
    // A null Y plane becomes a null picture here, so the encoder is never handed a picture struct
    // whose y is null.
    const int enc_rc = zelk_encode(encoder, picture.y ? &picture : nullptr, &encoded);
    // A refusal with a known error is a valid answer to a bad stride or a null picture; the loop
    // goes on to try the same encoder again.
    if (enc_rc != 0) {
      if (!IsError(enc_rc)) failure = "encode returned an undocumented value";
      continue;
    }
    auto result = Sized<zelk_result>();
    if (encoded.data == nullptr || zelk_decode(decoder, encoded.data, encoded.size, nullptr, nullptr, &result) != 0 ||
        result.status != ZELK_STATUS_DECODED || result.bytes != encoded.size) {
      failure = "an encoded picture does not decode to its length";
    }
  }
  zelk_decoder_close(decoder);
  zelk_encoder_close(encoder);
  return failure;
}

}  // namespace

std::string CheckCInterface(std::span<const uint8_t> input) {
  if (input.size() < kCInterfacePrefix) return "";
  // Choices are drawn from the fixed prefix alone and the picture data is everything after it, so
  // the number of draws never moves the data.
  Bytes in{input.subspan(0, kCInterfacePrefix)};
  const std::span<const uint8_t> data = input.subspan(kCInterfacePrefix);
  const int format = kFormats[in.Take() % std::size(kFormats)];
  const uint8_t settings_byte = in.Take();

  if (std::string failure = CheckNullArguments(); !failure.empty()) return failure;
  // The arguments span -256..-1 for error names and 0..1785, in steps of 7, for reason names, so
  // values without a name of their own can be asked for too.
  if (zelk_error_name(in.Take() - 256) == nullptr || zelk_reason_name(in.Take() * 7) == nullptr) {
    return "a name function returned NULL";
  }

  auto info = Sized<zelk_header_info>();
  // The remainder is always below sizeof info, so a drawn size is always too short and must be
  // refused. The header is then read again with the full size, since the checks below need one.
  if (in.Take() & 1) info.struct_size = in.Take() % sizeof info;
  const int header_rc = zelk_read_header(data.empty() ? nullptr : data.data(), data.size(), &info);
  if (info.struct_size < sizeof info) {
    if (header_rc != ZELK_ERR_STRUCT_SIZE) return "read_header took a short struct";
    info = Sized<zelk_header_info>();
    zelk_read_header(data.data(), data.size(), &info);
  } else if (header_rc != 0 && !(data.empty() && header_rc == ZELK_ERR_NULL)) {
    // Bytes that are no valid picture must still give 0 here; only empty data, passed as null, may
    // fail, and the header then stays zeroed.
    return "read_header failed";
  }
  zelk_header header = info.header;
  header.struct_size = sizeof header;

  // Starts at -1 and runs to 3 to ask for planes on both sides of the three that I420 has.
  for (int plane = -1; plane < 4; ++plane) {
    const size_t pitch = PitchFor(in.Take(), size_t(header.width) * 4);
    size_t row = 0, rows = 0, bytes = 0;
    const int rc = zelk_output_size(&header, format, plane, pitch, &row, &rows, &bytes);
    if (rc != 0 && !IsError(rc)) return "output_size returned an undocumented value";
    // Every row but the last takes the larger of pitch and row, the last only its own bytes: row
    // 12, pitch 20 and 3 rows need at least 2 * 20 + 12 = 52. Testing rows > 0 first keeps rows -
    // 1 from wrapping.
    if (rc == 0 && rows > 0 && bytes < (rows - 1) * std::max(pitch, row) + row) {
      return "output_size smaller than its rows";
    }
  }

  if (std::string failure = CheckDecoder(data, header, format, settings_byte, in); !failure.empty()) {
    return failure;
  }
  if (std::string failure = CheckStreams(data, format, settings_byte, in); !failure.empty()) return failure;
  return CheckEncoder(in);
}

}  // namespace zelk::fuzz
