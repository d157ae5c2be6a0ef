// The C interface's decoder, header and output calls over zelk::Decoder.
#include "decoder/c_api.h"
#include "zelk/zelk.h"

// The handle behind the C interface's opaque pointer. It holds the C++ decoder by value, so one
// new in zelk_decoder_open and one delete in zelk_decoder_close cover its whole life.
struct zelk_decoder {
  zelk::Decoder decoder;
};

namespace zelk::c_api {
namespace {

// Source of the limits SettingsOf puts in where the caller passed 0.
constexpr Settings kDefaultSettings;

// Zero passes because SettingsOf reads it as "use the default"; only negative limits are refused.
bool ValidLimits(int max_width, int max_height) { return max_width >= 0 && max_height >= 0; }

}  // namespace

// Maps name by name instead of casting, so the C codes keep their values when the C++ enumerators
// are reordered.
int ReasonCode(Reason reason) {
  switch (reason) {
    case Reason::kNone: return ZELK_REASON_NONE;
    case Reason::kMarker: return ZELK_REASON_MARKER;
    case Reason::kShortHeader: return ZELK_REASON_SHORT_HEADER;
    case Reason::kPictureType: return ZELK_REASON_PICTURE_TYPE;
    case Reason::kByte8Range: return ZELK_REASON_BYTE8_RANGE;
    case Reason::kOutputLayout: return ZELK_REASON_OUTPUT_LAYOUT;
    case Reason::kMapRoom: return ZELK_REASON_MAP_ROOM;
    case Reason::kPictureTooLarge: return ZELK_REASON_PICTURE_TOO_LARGE;
    case Reason::kBufferTooSmall: return ZELK_REASON_BUFFER_TOO_SMALL;
    case Reason::kRunPastRange: return ZELK_REASON_RUN_PAST_RANGE;
    case Reason::kLevelAtLastPosition: return ZELK_REASON_LEVEL_AT_LAST_POSITION;
    case Reason::kLevelTooLarge: return ZELK_REASON_LEVEL_TOO_LARGE;
    case Reason::kEndOfData: return ZELK_REASON_END_OF_DATA;
    case Reason::kOutOfMemory: return ZELK_REASON_OUT_OF_MEMORY;
    // Reasons without a C code of their own end here, such as kMovedFrom.
    default: return ZELK_REASON_OTHER;
  }
}

// struct_size is this library's own size. WriteStruct replaces it in a struct written directly,
// but a header nested in a zelk_result keeps it, so a caller can pass that nested header straight
// to zelk_output_size, which checks the field.
zelk_header HeaderOf(const PictureHeader& h) {
  zelk_header out{};
  out.struct_size = sizeof out;
  out.kind = static_cast<int>(h.kind);
  out.type = static_cast<int>(h.type);
  out.width = h.width;
  out.height = h.height;
  out.scale = h.scale;
  out.output_layout = h.output_layout;
  return out;
}

// The damage fields are copied whatever the status, so the caller has to look at status before
// reading them.
zelk_result ResultOf(const DecodeResult& r) {
  zelk_result out{};
  out.struct_size = sizeof out;
  out.status = static_cast<int>(r.status);
  out.reason = ReasonCode(r.reason);
  out.header = HeaderOf(r.header);
  out.bytes = r.bytes;
  out.damage_macroblock = r.damage.macroblock;
  out.damage_plane = r.damage.plane;
  out.damage_byte_offset = r.damage.byte_offset;
  return out;
}

// Copies pointers, not samples: the planes stay with the owner of the view, and the C struct is
// good only as long as they are.
zelk_planes PlanesOf(const PictureView& v) {
  zelk_planes out{};
  out.struct_size = sizeof out;
  out.y = v.y;
  out.u = v.u;
  out.v = v.v;
  out.width = v.width;
  out.height = v.height;
  out.luma_stride = v.luma_stride;
  out.chroma_stride = v.chroma_stride;
  out.padded_height = v.padded_height;
  return out;
}

// On false `out` is left as it was, so a caller with an uninitialised format must not read it
// then.
bool FormatOf(int format, OutputFormat& out) {
  switch (format) {
    case ZELK_FORMAT_NONE: out = OutputFormat::kNone; return true;
    case ZELK_FORMAT_I420: out = OutputFormat::kI420; return true;
    case ZELK_FORMAT_BGR: out = OutputFormat::kBgr; return true;
    case ZELK_FORMAT_RGB: out = OutputFormat::kRgb; return true;
    case ZELK_FORMAT_BGRA: out = OutputFormat::kBgra; return true;
    case ZELK_FORMAT_RGBA: out = OutputFormat::kRgba; return true;
    case ZELK_FORMAT_YUY2: out = OutputFormat::kYuy2; return true;
    case ZELK_FORMAT_UYVY: out = OutputFormat::kUyvy; return true;
    case ZELK_FORMAT_PACKED: out = OutputFormat::kPacked; return true;
    default: return false;
  }
}

// Only pointers are checked here. Whether sizes and pitches suffice for a picture depends on its
// header, and is decided later by ResolveOutput or CopyOutputImage.
int ImageOf(const zelk_output& output, OutputImage& image) {
  OutputFormat format;
  if (!FormatOf(output.format, format)) return ZELK_ERR_ARGUMENT;
  // Cleared first, so that planes beyond the format's count hold no pointer of the caller's.
  image = {};
  image.bottom_up = output.bottom_up != 0;
  // I420 has separate Y, U and V planes, the other formats one, and kNone none; entries of data,
  // size and pitch past that count are ignored.
  const int planes = format == OutputFormat::kNone ? 0 : format == OutputFormat::kI420 ? 3 : 1;
  for (int p = 0; p < planes; ++p) {
    // A null pointer with size 0 is let through as an empty span.
    if (output.data[p] == nullptr && output.size[p] != 0) return ZELK_ERR_NULL;
    image.plane[p] = std::span<uint8_t>(output.data[p], output.size[p]);
    image.pitch[p] = output.pitch[p];
  }
  return 0;
}

// Each limit falls back by itself: 0 x 480 gives the default width limit with a height limit of
// 480. Negative values are not caught here, so callers refuse them first. The memory budget keeps
// its default; the stream reader's OptionsOf sets it afterwards.
Settings SettingsOf(int max_width, int max_height, int plain_kernels) {
  Settings s;
  s.max_width = max_width != 0 ? max_width : kDefaultSettings.max_width;
  s.max_height = max_height != 0 ? max_height : kDefaultSettings.max_height;
  s.plain_kernels = plain_kernels != 0;
  return s;
}

}  // namespace zelk::c_api

using namespace zelk::c_api;

extern "C" {

const char* zelk_error_name(int error) {
  switch (error) {
    case 0: return "ok";
    case ZELK_ERR_NULL: return "null";
    case ZELK_ERR_STRUCT_SIZE: return "struct-size";
    case ZELK_ERR_ARGUMENT: return "argument";
    case ZELK_ERR_OVERFLOW: return "overflow";
    case ZELK_ERR_NO_MEMORY: return "no-memory";
    case ZELK_ERR_IO: return "io";
    case ZELK_ERR_STATE: return "state";
    default: return "unknown";
  }
}

unsigned zelk_version(void) { return ZELK_VERSION; }

const char* zelk_version_string(void) { return ZELK_VERSION_STRING; }

// The way back from ReasonCode. Names come from ReasonName so that both interfaces print the same
// text; ZELK_REASON_OTHER stands for no single C++ reason and so has its own.
const char* zelk_reason_name(int reason) {
  switch (reason) {
    case ZELK_REASON_NONE: return zelk::ReasonName(zelk::Reason::kNone);
    case ZELK_REASON_MARKER: return zelk::ReasonName(zelk::Reason::kMarker);
    case ZELK_REASON_SHORT_HEADER: return zelk::ReasonName(zelk::Reason::kShortHeader);
    case ZELK_REASON_PICTURE_TYPE: return zelk::ReasonName(zelk::Reason::kPictureType);
    case ZELK_REASON_BYTE8_RANGE: return zelk::ReasonName(zelk::Reason::kByte8Range);
    case ZELK_REASON_OUTPUT_LAYOUT: return zelk::ReasonName(zelk::Reason::kOutputLayout);
    case ZELK_REASON_MAP_ROOM: return zelk::ReasonName(zelk::Reason::kMapRoom);
    case ZELK_REASON_PICTURE_TOO_LARGE: return zelk::ReasonName(zelk::Reason::kPictureTooLarge);
    case ZELK_REASON_BUFFER_TOO_SMALL: return zelk::ReasonName(zelk::Reason::kBufferTooSmall);
    case ZELK_REASON_RUN_PAST_RANGE: return zelk::ReasonName(zelk::Reason::kRunPastRange);
    case ZELK_REASON_LEVEL_AT_LAST_POSITION: return zelk::ReasonName(zelk::Reason::kLevelAtLastPosition);
    case ZELK_REASON_LEVEL_TOO_LARGE: return zelk::ReasonName(zelk::Reason::kLevelTooLarge);
    case ZELK_REASON_END_OF_DATA: return zelk::ReasonName(zelk::Reason::kEndOfData);
    case ZELK_REASON_OUT_OF_MEMORY: return zelk::ReasonName(zelk::Reason::kOutOfMemory);
    case ZELK_REASON_OTHER: return "other";
    default: return "unknown";
  }
}

// The return value tells only whether the call was usable. A bad header still returns 0, with the
// verdict in info's status and reason: a picture cut short gives 0 and ZELK_REASON_SHORT_HEADER.
int zelk_read_header(const uint8_t* picture, size_t size, zelk_header_info* info) {
  if (picture == nullptr && size != 0) return ZELK_ERR_NULL;
  if (const int e = CheckOut(info)) return e;
  const zelk::HeaderInfo h = zelk::ReadPictureHeader({picture, size});
  zelk_header_info out{};
  out.status = static_cast<int>(h.status);
  out.reason = ReasonCode(h.reason);
  out.header = HeaderOf(h.header);
  WriteStruct(info, out);
  return 0;
}

// Gives the least buffer for one plane: every row but the last takes a full pitch, the last only
// its own bytes. With rows of 1920 bytes, 480 rows and a pitch of 2048, that is 479 * 2048 + 1920
// = 982912.
int zelk_output_size(const zelk_header* header, int format, int plane, size_t pitch, size_t* row_bytes,
                     size_t* rows, size_t* bytes) {
  zelk_header h;
  if (header == nullptr) return ZELK_ERR_NULL;
  if (const int e = ReadStruct(header, h)) return e;
  zelk::OutputFormat f;
  // The ranges are those of the narrower fields filled below; without them a width of 65536 would
  // wrap to 0 in the cast. Planes 1 and 2 exist for I420 only.
  if (!FormatOf(format, f) || plane < 0 || plane > (f == zelk::OutputFormat::kI420 ? 2 : 0) || h.width < 0 ||
      h.width > 65535 || h.height < 0 || h.height > 65535 || h.output_layout < 0 || h.output_layout > 255) {
    return ZELK_ERR_ARGUMENT;
  }
  zelk::PictureHeader ph;
  ph.width = static_cast<uint16_t>(h.width);
  ph.height = static_cast<uint16_t>(h.height);
  ph.output_layout = static_cast<uint8_t>(h.output_layout);
  const size_t row = zelk::OutputRowBytes(ph, f, plane), count = zelk::OutputRows(ph, f, plane);
  // A pitch of 0 asks for rows with no gap between them.
  if (pitch == 0) pitch = row;
  if (pitch < row) return ZELK_ERR_ARGUMENT;
  size_t need = 0;
  // With no rows, count - 1 would wrap to the largest size_t, so the sum is skipped and need stays
  // 0.
  if (count > 0 && (__builtin_mul_overflow(count - 1, pitch, &need) || __builtin_add_overflow(need, row, &need))) {
    return ZELK_ERR_OVERFLOW;
  }
  // Each result is optional, and none is written unless the whole call succeeds.
  if (row_bytes) *row_bytes = row;
  if (rows) *rows = count;
  if (bytes) *bytes = need;
  return 0;
}

// The caller's pointer is written only on success; after an error it holds what it held before.
int zelk_decoder_open(const zelk_decoder_settings* settings, zelk_decoder** decoder) {
  if (decoder == nullptr) return ZELK_ERR_NULL;
  zelk_decoder_settings s;
  if (const int e = ReadStruct(settings, s)) return e;
  if (!ValidLimits(s.max_width, s.max_height)) return ZELK_ERR_ARGUMENT;
  // Both the handle and the decoder's state inside it are allocated here, so either may throw.
  return Guarded([&] {
    *decoder = new zelk_decoder{zelk::Decoder(SettingsOf(s.max_width, s.max_height, s.plain_kernels))};
    return 0;
  });
}

// Deleting null does nothing, so a handle that was never opened may be closed if it was set to
// null.
void zelk_decoder_close(zelk_decoder* decoder) { delete decoder; }

// As with zelk_read_header, 0 means that the decoder was run, not that the picture decoded:
// refusals and damage are reported in result->status. On a nonzero return the result is not
// written.
int zelk_decode(zelk_decoder* decoder, const uint8_t* picture, size_t size, const zelk_decode_options* options,
                const zelk_output* output, zelk_result* result) {
  if (decoder == nullptr || (picture == nullptr && size != 0)) return ZELK_ERR_NULL;
  if (const int e = CheckOut(result)) return e;
  zelk_decode_options o;
  if (const int e = ReadStruct(options, o)) return e;
  zelk_output out;
  if (const int e = ReadStruct(output, out)) return e;
  // Structs are read and converted before the decoder is touched, so an argument error leaves its
  // planes and the shown picture unchanged.
  zelk::DecodeOptions decode;
  decode.deblock = o.deblock != 0;
  decode.watermark = o.watermark != 0;
  if (!FormatOf(out.format, decode.output)) return ZELK_ERR_ARGUMENT;
  zelk::OutputImage image;
  if (const int e = ImageOf(out, image)) return e;
  // Lack of memory can show in two ways: an exception becomes ZELK_ERR_NO_MEMORY, while a shortage
  // the decoder handles itself returns 0 with ZELK_REASON_OUT_OF_MEMORY in the result.
  return Guarded([&] {
    WriteStruct(result, ResultOf(decoder->decoder.Decode({picture, size}, decode, image)));
    return 0;
  });
}

// The planes belong to the decoder. Their pointers end with zelk_decoder_close, and a picture of
// another size may make the decoder allocate new ones, so fetch them again after each zelk_decode.
int zelk_decoder_shown(const zelk_decoder* decoder, zelk_planes* planes) {
  if (decoder == nullptr) return ZELK_ERR_NULL;
  if (const int e = CheckOut(planes)) return e;
  WriteStruct(planes, PlanesOf(decoder->decoder.shown()));
  return 0;
}

// Zeroes the samples of both planes; the settings given at opening stay in force.
int zelk_decoder_reset(zelk_decoder* decoder) {
  if (decoder == nullptr) return ZELK_ERR_NULL;
  decoder->decoder.Reset();
  return 0;
}

}  // extern "C"
