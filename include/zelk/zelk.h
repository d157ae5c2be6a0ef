/* C interface of the zelk libraries (C99; no C++ types).
 *
 * Opaque objects the caller opens and closes: zelk_decoder (one picture a
 * call, into the caller's buffer), zelk_stream (a whole stream: framing,
 * resynchronisation after damage, concealment, bytes fed as they arrive)
 * and zelk_encoder (in the encoder library, zelkenc).
 *
 * Conventions:
 *  - Every function that can fail returns an int: 0 (or a documented
 *    positive value) when the call ran, a negative ZELK_ERR_* code when its
 *    arguments were unusable; nothing is then changed. Pointers are checked
 *    for null and sizes for overflow; no call crashes on bad arguments.
 *  - Whether a picture decoded is not an argument error: zelk_decode runs
 *    and reports it in its zelk_result (status, reason, damage place).
 *  - Every struct begins with `struct_size`, which the caller sets to
 *    sizeof the struct as its header has it
 *    (zelk_decoder_settings s = {.struct_size = sizeof s};). The library reads and writes no byte past it, so structs
 *    can grow in later versions without breaking callers built earlier;
 *    fields past a caller's struct_size take their defaults. Every field
 *    is zero by default: a zero-initialised struct asks for the defaults.
 *    A settings pointer may be NULL for all defaults.
 *
 * A picture decoded into I420 and into top-down RGB with a padded pitch:
 *
 *   zelk_decoder* decoder;
 *   if (zelk_decoder_open(NULL, &decoder) < 0) return 1;
 *   zelk_output out = {.struct_size = sizeof out};
 *   out.format = ZELK_FORMAT_RGB;
 *   out.data[0] = rgb;
 *   out.size[0] = rgb_bytes;
 *   out.pitch[0] = 3 * width + 64;
 *   zelk_result result = {.struct_size = sizeof result};
 *   zelk_decode(decoder, picture, picture_size, NULL, &out, &result);
 *   if (result.status != ZELK_STATUS_DECODED) puts(zelk_reason_name(result.reason));
 *   zelk_decoder_close(decoder);
 */
#ifndef ZELK_ZELK_H_
#define ZELK_ZELK_H_

#include <stddef.h>
#include <stdint.h>

#include "zelk/export.h"
#include "zelk/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* --- Errors of the interface (negative return values) ----------------- */
#define ZELK_ERR_NULL (-1)        /* a pointer that must be set is NULL */
#define ZELK_ERR_STRUCT_SIZE (-2) /* struct_size is smaller than the struct */
#define ZELK_ERR_ARGUMENT (-3)    /* a value outside its range (format, settings, size) */
#define ZELK_ERR_OVERFLOW (-4)    /* sizes whose product does not fit size_t */
#define ZELK_ERR_NO_MEMORY (-5)   /* an allocation failed */
#define ZELK_ERR_IO (-6)          /* a file could not be opened (see os_error) */
#define ZELK_ERR_STATE (-7)       /* the object cannot do this (feeding a reader of a file) */

/* Short lower-case name of an error code ("null", "struct-size", ...). */
ZELK_EXPORT const char* zelk_error_name(int error);

/* --- Version ----------------------------------------------------------- */
/* (major << 16) | (minor << 8) | patch of the library that runs; compare
 * with ZELK_VERSION, the header's. */
ZELK_EXPORT unsigned zelk_version(void);
/* "major.minor.patch". */
ZELK_EXPORT const char* zelk_version_string(void);

/* --- Results of a decode call ------------------------------------------ */
/* zelk_result.status: the legacy entry's results. */
#define ZELK_STATUS_DECODED 1  /* decoded and converted */
#define ZELK_STATUS_REFUSED (-1) /* header or buffer not accepted; nothing written */
#define ZELK_STATUS_DAMAGED (-2) /* picture data broken; output untouched */

/* zelk_result.reason: which check failed. */
typedef enum zelk_reason {
  ZELK_REASON_NONE = 0,
  /* refused */
  ZELK_REASON_MARKER = 1,            /* the marker bytes name no stream kind */
  ZELK_REASON_SHORT_HEADER = 2,      /* fewer bytes than the header needs */
  ZELK_REASON_PICTURE_TYPE = 3,      /* not intra, delta or repeat */
  ZELK_REASON_BYTE8_RANGE = 4,       /* quality scale or quantiser out of range */
  ZELK_REASON_OUTPUT_LAYOUT = 5,     /* layout byte unusable for this kind or output */
  ZELK_REASON_MAP_ROOM = 6,          /* more macroblocks than the legacy entry's map */
  ZELK_REASON_PICTURE_TOO_LARGE = 7, /* width or height above the settings' limits */
  ZELK_REASON_BUFFER_TOO_SMALL = 8,  /* an output plane too small, a pitch shorter than its row */
  /* damaged */
  ZELK_REASON_RUN_PAST_RANGE = 20,
  ZELK_REASON_LEVEL_AT_LAST_POSITION = 21,
  ZELK_REASON_LEVEL_TOO_LARGE = 22,
  ZELK_REASON_END_OF_DATA = 23,      /* a bit was needed from beyond the picture's bytes */
  /* neither */
  ZELK_REASON_OUT_OF_MEMORY = 30,    /* the decoder's planes could not be allocated */
  ZELK_REASON_OTHER = 99             /* a reason this header does not know yet */
} zelk_reason;

/* "run-past-range", ...; "unknown" for values outside the list. */
ZELK_EXPORT const char* zelk_reason_name(int reason);

/* --- Picture header ------------------------------------------------------ */
#define ZELK_KIND_A0 0xA0
#define ZELK_KIND_A1 0xA1
#define ZELK_KIND_A3 0xA3
#define ZELK_PICTURE_INTRA 0xA0
#define ZELK_PICTURE_DELTA 0xA1
#define ZELK_PICTURE_REPEAT 0xA2

typedef struct zelk_header {
  size_t struct_size;
  int kind;          /* ZELK_KIND_* */
  int type;          /* ZELK_PICTURE_* */
  int width, height; /* 0..65535 */
  int scale;         /* quality scale (kind A1) or quantiser (A3, A0) */
  int output_layout; /* 0 YUY2, 1 UYVY */
} zelk_header;

typedef struct zelk_header_info {
  size_t struct_size;
  int status;        /* ZELK_STATUS_DECODED when the header is acceptable, else REFUSED */
  int reason;        /* zelk_reason */
  zelk_header header; /* filled as far as the bytes allowed */
} zelk_header_info;

/* Reads and checks the header at the start of `picture` (`size` bytes)
 * without decoding anything. */
ZELK_EXPORT int zelk_read_header(const uint8_t* picture, size_t size, zelk_header_info* info);

/* --- Output images -------------------------------------------------------- */
typedef enum zelk_format {
  ZELK_FORMAT_NONE = 0,   /* planes only: nothing written */
  ZELK_FORMAT_I420 = 1,   /* Y (W x H), U and V (ceil(W/2) x ceil(H/2)) */
  ZELK_FORMAT_BGR = 2,    /* 3 bytes a pixel: blue, green, red */
  ZELK_FORMAT_RGB = 3,    /* red, green, blue */
  ZELK_FORMAT_BGRA = 4,   /* blue, green, red, 255 */
  ZELK_FORMAT_RGBA = 5,   /* red, green, blue, 255 */
  ZELK_FORMAT_YUY2 = 6,   /* packed 4:2:2, Y U Y V: 4 * ceil(W/2) bytes a row */
  ZELK_FORMAT_UYVY = 7,   /* packed 4:2:2, U Y V Y */
  ZELK_FORMAT_PACKED = 8  /* YUY2 or UYVY as the header's layout byte says */
} zelk_format;

/* Where a decode call writes its image. I420 writes data[0], data[1] and
 * data[2] (Y, U, V); every other format data[0] alone. I420 with data[1]
 * and data[2] NULL takes all three planes from data[0], U right after Y's
 * H rows of pitch[0] bytes and V right after U's rows of pitch[1] bytes.
 * pitch[i]: bytes from the start of one row to the next, 0 for the row's
 * own length. size[i]: bytes at data[i]; a plane needs
 * (rows - 1) * pitch + row bytes (zelk_output_size). The bytes between rows
 * are never written. */
typedef struct zelk_output {
  size_t struct_size;
  int format;        /* zelk_format */
  uint8_t* data[3];
  size_t size[3];
  size_t pitch[3];
  int bottom_up;     /* BGR, RGB, BGRA, RGBA: the last picture row first */
} zelk_output;

/* Row bytes and rows of plane `plane` (0, or 1 and 2 for I420) of a
 * picture of `header` in `format`; with `pitch` (0: rows back to back) the
 * bytes the plane needs, in *bytes. Any output pointer may be NULL.
 * ZELK_ERR_OVERFLOW when pitch * rows does not fit size_t, ZELK_ERR_ARGUMENT
 * for a pitch shorter than the row or an unknown format or plane. */
ZELK_EXPORT int zelk_output_size(const zelk_header* header, int format, int plane, size_t pitch,
                                 size_t* row_bytes, size_t* rows, size_t* bytes);

/* --- Decoder ------------------------------------------------------------- */
typedef struct zelk_decoder zelk_decoder;

typedef struct zelk_decoder_settings {
  size_t struct_size;
  int max_width;     /* headers wider are refused (picture-too-large); 0: 8192 */
  int max_height;    /* 0: 8192 */
  int plain_kernels; /* nonzero: the plain reference kernels; same bytes, slower */
} zelk_decoder_settings;

typedef struct zelk_decode_options {
  size_t struct_size;
  int deblock;       /* nonzero: the deblocking filter */
  int watermark;     /* nonzero: mark RGB and packed images */
} zelk_decode_options;

typedef struct zelk_result {
  size_t struct_size;
  int status;        /* ZELK_STATUS_* */
  int reason;        /* zelk_reason */
  zelk_header header;
  size_t bytes;      /* decoded pictures: the bytes the picture occupies */
  int damage_macroblock; /* damaged pictures: raster index, else -1 */
  int damage_plane;      /* 0 Y, 1 U, 2 V, else -1 */
  size_t damage_byte_offset; /* byte of the picture where decoding stopped */
} zelk_result;

/* A view of a plane set the library owns; valid until the next call on
 * the object. Rows are `luma_stride` and `chroma_stride` bytes apart. */
typedef struct zelk_planes {
  size_t struct_size;
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  int width, height;
  int luma_stride, chroma_stride;
  int padded_height;
} zelk_planes;

ZELK_EXPORT int zelk_decoder_open(const zelk_decoder_settings* settings, zelk_decoder** decoder);
/* NULL is allowed. */
ZELK_EXPORT void zelk_decoder_close(zelk_decoder* decoder);
/* Decodes one picture (`picture`, `size` bytes) into the decoder's own
 * planes and, unless `output` is NULL or its format ZELK_FORMAT_NONE, into
 * the caller's image; `options` may be NULL. Returns 0 with `result`
 * filled, or a negative error. */
ZELK_EXPORT int zelk_decode(zelk_decoder* decoder, const uint8_t* picture, size_t size,
                            const zelk_decode_options* options, const zelk_output* output,
                            zelk_result* result);
/* The planes the last decoded picture showed (all NULL before one). */
ZELK_EXPORT int zelk_decoder_shown(const zelk_decoder* decoder, zelk_planes* planes);
/* Zeroes the decoder's planes, as a new decoder has them. */
ZELK_EXPORT int zelk_decoder_reset(zelk_decoder* decoder);

/* --- Encoder (library zelkenc) ------------------------------------------- */
typedef struct zelk_encoder zelk_encoder;

typedef struct zelk_encoder_settings {
  size_t struct_size;
  int kind;          /* ZELK_KIND_*; 0: A3 */
  int width, height; /* 1..65535 */
  int scale;         /* quality scale (A1, 20..120) or quantiser (A3, A0, 2..20); 0: the kind's default */
  double bit_rate;   /* bits per second; 0 keeps `scale` fixed */
  double frame_rate; /* 0: 25 */
  int intra_period;  /* an intra picture at least this often; 0: 60 */
  int fixed_intra_period; /* nonzero: intra pictures only at the period */
  int output_layout; /* 0 YUY2, 1 UYVY */
  int deblock;       /* the stream is meant to be decoded with deblocking */
} zelk_encoder_settings;

/* One input picture: width x height luma samples, chroma planes of
 * ceil(width/2) x ceil(height/2); strides at least the rows' widths. */
typedef struct zelk_input_picture {
  size_t struct_size;
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  ptrdiff_t y_stride, u_stride, v_stride;
} zelk_input_picture;

typedef struct zelk_encoded_picture {
  size_t struct_size;
  const uint8_t* data; /* the compressed picture; valid until the next zelk_encode */
  size_t size;
  int type;            /* ZELK_PICTURE_* */
  int scale;
} zelk_encoded_picture;

/* ZELK_ERR_ARGUMENT for settings the encoder cannot use. */
ZELK_ENC_EXPORT int zelk_encoder_open(const zelk_encoder_settings* settings, zelk_encoder** encoder);
ZELK_ENC_EXPORT void zelk_encoder_close(zelk_encoder* encoder);
ZELK_ENC_EXPORT int zelk_encode(zelk_encoder* encoder, const zelk_input_picture* picture,
                                zelk_encoded_picture* encoded);

/* --- Stream reader --------------------------------------------------------- */
typedef struct zelk_stream zelk_stream;

/* One thread per free core: the cores the process may run on that the
   machine's other work leaves free, at most 12. */
#define ZELK_THREADS_AUTO (-1)

typedef struct zelk_stream_settings {
  size_t struct_size;
  int format;        /* zelk_format of the output image the reader keeps; rows back to back */
  int deblock;
  int watermark;
  int threads;       /* decoding threads for a stream held whole: 0 or 1 the caller's,
                        ZELK_THREADS_AUTO one per free core */
  int max_width;     /* 0: 8192 */
  int max_height;    /* 0: 8192 */
  int plain_kernels;
  size_t memory_budget; /* bytes the threads may hold in pictures decoded ahead; 0: 1 GiB */
} zelk_stream_settings;

#define ZELK_PICTURE_DECODED 0   /* zelk_stream_picture.fate */
#define ZELK_PICTURE_CONCEALED 1 /* lost: the last output picture stands in for it */

#define ZELK_LOSS_NONE 0
#define ZELK_LOSS_DECODER 1  /* refused or damaged (result says why) */
#define ZELK_LOSS_GEOMETRY 2 /* another kind or size than the stream's */
#define ZELK_LOSS_RUN_ON 3   /* ran on into the next picture */

typedef struct zelk_stream_picture {
  size_t struct_size;
  size_t index;      /* from 0 */
  size_t offset;     /* byte offset of its header in the stream */
  size_t bytes;
  int fate;          /* ZELK_PICTURE_DECODED or ZELK_PICTURE_CONCEALED */
  int cause;         /* ZELK_LOSS_* */
  int new_output;    /* nonzero: the reader's output holds this picture */
  zelk_result result;
} zelk_stream_picture;

typedef struct zelk_stream_summary {
  size_t struct_size;
  size_t decoded;
  size_t concealed;
  size_t skipped_ranges; /* runs of bytes that start no acceptable header */
  size_t skipped_bytes;
} zelk_stream_summary;

/* zelk_stream_next's results besides errors. */
#define ZELK_STREAM_END 0
#define ZELK_STREAM_PICTURE 1
#define ZELK_STREAM_NEED_MORE_DATA 2 /* fed readers only: zelk_stream_feed, or zelk_stream_finish */

/* A whole stream in memory, which must stay valid while the reader lives. */
ZELK_EXPORT int zelk_stream_open_memory(const uint8_t* data, size_t size, const zelk_stream_settings* settings,
                                        zelk_stream** stream);
/* A stream file (mapped when regular, read as needed otherwise).
 * ZELK_ERR_IO when it cannot be opened, with *os_error (may be NULL) the
 * errno value. */
ZELK_EXPORT int zelk_stream_open_file(const char* path, const zelk_stream_settings* settings,
                                      zelk_stream** stream, int* os_error);
/* A descriptor the caller keeps open (and closes) while the reader lives,
 * such as standard input or a socket: read as zelk_stream_next needs its
 * bytes (mapped when it is a regular file at its start).
 * ZELK_ERR_ARGUMENT for a negative descriptor. */
ZELK_EXPORT int zelk_stream_open_descriptor(int descriptor, const zelk_stream_settings* settings,
                                            zelk_stream** stream);
/* Bytes that arrive a piece at a time through zelk_stream_feed. */
ZELK_EXPORT int zelk_stream_open_fed(const zelk_stream_settings* settings, zelk_stream** stream);
ZELK_EXPORT void zelk_stream_close(zelk_stream* stream);
/* Fed readers only (ZELK_ERR_STATE otherwise); the bytes are copied. */
ZELK_EXPORT int zelk_stream_feed(zelk_stream* stream, const uint8_t* data, size_t size);
ZELK_EXPORT int zelk_stream_finish(zelk_stream* stream);
/* The next picture: ZELK_STREAM_PICTURE with `picture` filled,
 * ZELK_STREAM_NEED_MORE_DATA, ZELK_STREAM_END, or a negative error. */
ZELK_EXPORT int zelk_stream_next(zelk_stream* stream, zelk_stream_picture* picture);
/* The next zelk_stream_next returns picture `index` (readers of a whole
 * stream); ZELK_ERR_ARGUMENT past the last picture or for a fed reader. */
ZELK_EXPORT int zelk_stream_seek(zelk_stream* stream, size_t index);
ZELK_EXPORT int zelk_stream_get_summary(const zelk_stream* stream, zelk_stream_summary* summary);
/* The last decoded picture's output image (in the settings' format), copied
 * into the caller's image of the same format at its pitch and row order;
 * ZELK_ERR_ARGUMENT for another format. Its header in *header (may be
 * NULL). */
ZELK_EXPORT int zelk_stream_output(const zelk_stream* stream, const zelk_output* output, zelk_header* header);
/* The planes the last decoded picture showed. */
ZELK_EXPORT int zelk_stream_shown(const zelk_stream* stream, zelk_planes* planes);

#ifdef __cplusplus
}
#endif

#endif /* ZELK_ZELK_H_ */
