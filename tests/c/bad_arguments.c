/* Every entry point of the C interface with unusable arguments: each
 * returns its error code and changes nothing; none crashes. Needs no
 * stream files: the pictures are written here. */
#define _POSIX_C_SOURCE 200809L /* fileno */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <zelk/zelk.h>

/* Shared by the test functions through EXPECT; main turns it into the exit status. */
static int failures = 0;

/* Counts a failure and carries on, so a later check may run on the state a failed one left. The
   condition is evaluated exactly once, which matters because most uses put a library call inside
   it; the do/while makes the macro one statement. */
#define EXPECT(cond)                                              \
  do {                                                            \
    if (!(cond)) {                                                \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                 \
    }                                                             \
  } while (0)

/* A 16x16 kind A3 intra picture: six blocks "DC 128, end of block". */
static const uint8_t kPicture[] = {0xA3, 0xA3, 0xA3, 0xA0, 0, 16, 0, 16, 8, 0, 0,
                                   0x80, 0xA0, 0x28, 0x0A, 0x02, 0x80, 0xA0, 0x20, 0};

/* Compares the macros the test was compiled with against what the linked library answers at run
   time, so a header and library that don't match show up here. The number packs major, minor and
   patch into bits 16, 8 and 0 upward. Codes without a name give "unknown" and not NULL, which
   strcmp could not take. */
static void Version(void) {
  EXPECT(zelk_version() == ZELK_VERSION);
  EXPECT(zelk_version() == ((ZELK_VERSION_MAJOR << 16) | (ZELK_VERSION_MINOR << 8) | ZELK_VERSION_PATCH));
  EXPECT(strcmp(zelk_version_string(), ZELK_VERSION_STRING) == 0);
  EXPECT(strcmp(zelk_reason_name(ZELK_REASON_END_OF_DATA), "end-of-data") == 0);
  EXPECT(strcmp(zelk_reason_name(-5), "unknown") == 0);
  EXPECT(strcmp(zelk_error_name(ZELK_ERR_OVERFLOW), "overflow") == 0);
  EXPECT(strcmp(zelk_error_name(12345), "unknown") == 0);
}

static void Header(void) {
  zelk_header_info info = {.struct_size = sizeof info};
  /* One byte short of the real size, the nearest wrong value. The initializer zeroes the other
     members, so the status check below can tell that the refused call wrote nothing. */
  zelk_header_info small = {.struct_size = sizeof small - 1};
  zelk_header header = {.struct_size = sizeof header};
  /* The sevens are markers: they must survive each failing zelk_output_size call below. */
  size_t row = 7, rows = 7, bytes = 7;
  EXPECT(zelk_read_header(NULL, 4, &info) == ZELK_ERR_NULL);
  EXPECT(zelk_read_header(kPicture, sizeof kPicture, NULL) == ZELK_ERR_NULL);
  EXPECT(zelk_read_header(kPicture, sizeof kPicture, &small) == ZELK_ERR_STRUCT_SIZE);
  EXPECT(small.status == 0);
  /* NULL with size 0 is legal empty input, unlike NULL with size 4 above. The call itself succeeds
     and the refusal is reported in status: return codes stand for misuse, status for what the data
     held. */
  EXPECT(zelk_read_header(NULL, 0, &info) == 0 && info.status == ZELK_STATUS_REFUSED);
  EXPECT(zelk_read_header(kPicture, sizeof kPicture, &info) == 0 && info.status == ZELK_STATUS_DECODED);
  EXPECT(info.struct_size == sizeof info && info.header.width == 16 && info.header.kind == ZELK_KIND_A3);

  /* Odd dimensions, so that the rounding of the chroma planes is visible below. */
  header.width = 5;
  header.height = 3;
  EXPECT(zelk_output_size(NULL, ZELK_FORMAT_RGB, 0, 0, &row, &rows, &bytes) == ZELK_ERR_NULL);
  EXPECT(zelk_output_size(&header, 42, 0, 0, &row, &rows, &bytes) == ZELK_ERR_ARGUMENT);
  EXPECT(zelk_output_size(&header, ZELK_FORMAT_RGB, 1, 0, &row, &rows, &bytes) == ZELK_ERR_ARGUMENT);
  /* An RGB row of 5 pixels takes 15 bytes, so a pitch of 14 is the largest one that is too short. */
  EXPECT(zelk_output_size(&header, ZELK_FORMAT_RGB, 0, 14, &row, &rows, &bytes) == ZELK_ERR_ARGUMENT);
  /* Three rows need two pitches plus a row. Twice this pitch is SIZE_MAX + 1, which wraps to 0, so
     an unchecked product would ask for just 15 bytes. */
  EXPECT(zelk_output_size(&header, ZELK_FORMAT_RGB, 0, SIZE_MAX / 2 + 1, &row, &rows, &bytes) == ZELK_ERR_OVERFLOW);
  EXPECT(row == 7 && rows == 7 && bytes == 7);
  EXPECT(zelk_output_size(&header, ZELK_FORMAT_RGB, 0, 32, &row, &rows, &bytes) == 0);
  /* The last row needs no padding after it: 2 * 32 + 15 = 79 bytes, not 96. */
  EXPECT(row == 15 && rows == 3 && bytes == 2 * 32 + 15);
  /* Chroma halves round up: width 5 gives 3 and height 3 gives 2. Pitch 0 stands for rows back to
     back, hence 6 bytes. */
  EXPECT(zelk_output_size(&header, ZELK_FORMAT_I420, 2, 0, &row, &rows, &bytes) == 0);
  EXPECT(row == 3 && rows == 2 && bytes == 6);
  header.width = -1;
  /* The output pointers are optional: with all three NULL the error is still the one for the
     width. */
  EXPECT(zelk_output_size(&header, ZELK_FORMAT_RGB, 0, 0, NULL, NULL, NULL) == ZELK_ERR_ARGUMENT);
  /* The width is still -1, so this also fixes the order of the checks: struct_size comes before
     the fields it vouches for. */
  header.struct_size = 1;
  EXPECT(zelk_output_size(&header, ZELK_FORMAT_RGB, 0, 0, NULL, NULL, NULL) == ZELK_ERR_STRUCT_SIZE);
}

/* Each bad argument is tried alone and put right before the next, so an error code can be traced
   to one cause. The same decoder then decodes, which shows that the refused calls left it usable. */
static void Decoder(void) {
  zelk_decoder* decoder = NULL;
  zelk_decoder_settings settings = {.struct_size = sizeof settings};
  zelk_decode_options options = {.struct_size = sizeof options};
  zelk_output out = {.struct_size = sizeof out};
  zelk_result result = {.struct_size = sizeof result};
  zelk_planes planes = {.struct_size = sizeof planes};
  uint8_t image[16 * 16 * 4 + 64];

  /* The missing result pointer is the error here; NULL settings alone are accepted elsewhere. */
  EXPECT(zelk_decoder_open(NULL, NULL) == ZELK_ERR_NULL);
  settings.struct_size = 0;
  EXPECT(zelk_decoder_open(&settings, &decoder) == ZELK_ERR_STRUCT_SIZE && decoder == NULL);
  settings.struct_size = sizeof settings;
  settings.max_width = -1;
  EXPECT(zelk_decoder_open(&settings, &decoder) == ZELK_ERR_ARGUMENT && decoder == NULL);
  /* Zero is accepted where -1 was not, so a zeroed settings struct opens a decoder. */
  settings.max_width = 0;
  EXPECT(zelk_decoder_open(&settings, &decoder) == 0 && decoder != NULL);

  EXPECT(zelk_decode(NULL, kPicture, sizeof kPicture, NULL, NULL, &result) == ZELK_ERR_NULL);
  EXPECT(zelk_decode(decoder, NULL, 20, NULL, NULL, &result) == ZELK_ERR_NULL);
  EXPECT(zelk_decode(decoder, kPicture, sizeof kPicture, NULL, NULL, NULL) == ZELK_ERR_NULL);
  result.struct_size = 4;
  EXPECT(zelk_decode(decoder, kPicture, sizeof kPicture, NULL, NULL, &result) == ZELK_ERR_STRUCT_SIZE);
  result.struct_size = sizeof result;
  options.struct_size = 3;
  EXPECT(zelk_decode(decoder, kPicture, sizeof kPicture, &options, NULL, &result) == ZELK_ERR_STRUCT_SIZE);
  options.struct_size = sizeof options;
  out.format = 99;
  EXPECT(zelk_decode(decoder, kPicture, sizeof kPicture, &options, &out, &result) == ZELK_ERR_ARGUMENT);
  out.format = ZELK_FORMAT_RGBA;
  /* A size without a buffer is an error and does not count as "no image wanted". */
  out.size[0] = sizeof image; /* with no data */
  EXPECT(zelk_decode(decoder, kPicture, sizeof kPicture, &options, &out, &result) == ZELK_ERR_NULL);
  EXPECT(result.status == 0); /* nothing written on argument errors */

  /* Buffers that do not fit are refused, the image untouched. */
  memset(image, 0x5A, sizeof image);
  out.data[0] = image;
  /* Pitch is still 0, so 16 tight RGBA rows need 1024 bytes and the buffer is one short. This is
     an outcome for the picture, so the call returns 0 and the result carries the refusal. */
  out.size[0] = 16 * 16 * 4 - 1;
  EXPECT(zelk_decode(decoder, kPicture, sizeof kPicture, &options, &out, &result) == 0);
  EXPECT(result.status == ZELK_STATUS_REFUSED && result.reason == ZELK_REASON_BUFFER_TOO_SMALL);
  out.size[0] = sizeof image;
  /* A row takes 16 * 4 = 64 bytes. zelk_output_size answers a short pitch with an error code;
     zelk_decode answers it with a refused picture. */
  out.pitch[0] = 63; /* shorter than a row */
  EXPECT(zelk_decode(decoder, kPicture, sizeof kPicture, &options, &out, &result) == 0);
  EXPECT(result.reason == ZELK_REASON_BUFFER_TOO_SMALL);
  out.pitch[0] = SIZE_MAX / 8; /* pitch x height overflows */
  EXPECT(zelk_decode(decoder, kPicture, sizeof kPicture, &options, &out, &result) == 0);
  EXPECT(result.reason == ZELK_REASON_BUFFER_TOO_SMALL);
  EXPECT(image[0] == 0x5A && image[sizeof image - 1] == 0x5A);

  /* And decoded once it fits: a padded pitch leaves the gaps alone. */
  out.pitch[0] = 64 + 4;
  /* The exact minimum: 15 whole pitches and a last row without its gap, 1084 bytes, which stays
     inside the 1088 of image. */
  out.size[0] = 15 * 68 + 64;
  EXPECT(zelk_decode(decoder, kPicture, sizeof kPicture, &options, &out, &result) == 0);
  /* The header takes 11 bytes and six blocks of 10 bits take 60 bits, rounded up to 8 bytes: 19.
     The array's twentieth byte is left unread. */
  EXPECT(result.status == ZELK_STATUS_DECODED && result.bytes == 19 && result.damage_macroblock == -1);
  /* Byte 64 is the first gap byte and still has the fill from the memset; bytes 3 and 71 are the
     alpha of the first pixel in rows 0 and 1. */
  EXPECT(image[64] == 0x5A && image[3] == 255 && image[68 + 3] == 255);
  /* Twelve bytes hold the whole header and only the first block's DC, so the picture is damaged,
     not refused. NULL options and output are both allowed. */
  EXPECT(zelk_decode(decoder, kPicture, 12, NULL, NULL, &result) == 0);
  EXPECT(result.status == ZELK_STATUS_DAMAGED && result.reason == ZELK_REASON_END_OF_DATA);

  EXPECT(zelk_decoder_shown(NULL, &planes) == ZELK_ERR_NULL);
  EXPECT(zelk_decoder_shown(decoder, NULL) == ZELK_ERR_NULL);
  EXPECT(zelk_decoder_shown(decoder, &planes) == 0 && planes.y != NULL && planes.luma_stride == 16);
  EXPECT(zelk_decoder_reset(NULL) == ZELK_ERR_NULL);
  EXPECT(zelk_decoder_reset(decoder) == 0);
  zelk_decoder_close(decoder);
  zelk_decoder_close(NULL);
}

/* Takes one picture through the memory, descriptor and fed streams. The stream pointer is reused,
   so each stream is closed before the next successful open overwrites it. */
static void Stream(void) {
  zelk_stream* stream = NULL;
  zelk_stream_settings settings = {.struct_size = sizeof settings};
  zelk_stream_picture picture = {.struct_size = sizeof picture};
  zelk_stream_summary summary = {.struct_size = sizeof summary};
  zelk_output out = {.struct_size = sizeof out};
  zelk_planes planes = {.struct_size = sizeof planes};
  int os_error = 0;
  uint8_t image[16 * 16 * 3];

  EXPECT(zelk_stream_open_memory(NULL, 10, NULL, &stream) == ZELK_ERR_NULL);
  EXPECT(zelk_stream_open_memory(kPicture, sizeof kPicture, NULL, NULL) == ZELK_ERR_NULL);
  settings.format = -3;
  EXPECT(zelk_stream_open_memory(kPicture, sizeof kPicture, &settings, &stream) == ZELK_ERR_ARGUMENT);
  settings.format = ZELK_FORMAT_NONE;
  settings.threads = -2;
  /* The NULL check covers the earlier failing opens too, since they were given the same pointer. */
  EXPECT(zelk_stream_open_fed(&settings, &stream) == ZELK_ERR_ARGUMENT && stream == NULL);
  settings.threads = 0;
  EXPECT(zelk_stream_open_file(NULL, &settings, &stream, &os_error) == ZELK_ERR_NULL);
  EXPECT(zelk_stream_open_file("/nonexistent/zelk", &settings, &stream, &os_error) == ZELK_ERR_IO);
  /* The system's own error number comes back beside ZELK_ERR_IO. */
  EXPECT(os_error != 0 && stream == NULL);

  settings.format = ZELK_FORMAT_BGR;
  EXPECT(zelk_stream_open_memory(kPicture, sizeof kPicture, &settings, &stream) == 0);
  /* Feeding and finishing belong to fed streams only. The refusal must not disturb the reading
     position: the picture is still delivered below. */
  EXPECT(zelk_stream_feed(stream, kPicture, 4) == ZELK_ERR_STATE);
  EXPECT(zelk_stream_finish(stream) == ZELK_ERR_STATE);
  EXPECT(zelk_stream_next(NULL, &picture) == ZELK_ERR_NULL);
  EXPECT(zelk_stream_next(stream, NULL) == ZELK_ERR_NULL);
  EXPECT(zelk_stream_next(stream, &picture) == ZELK_STREAM_PICTURE && picture.fate == ZELK_PICTURE_DECODED);
  /* The zero byte after the picture's 19 does not count as another picture. */
  EXPECT(zelk_stream_next(stream, &picture) == ZELK_STREAM_END);
  EXPECT(zelk_stream_seek(NULL, 0) == ZELK_ERR_NULL);
  /* The stream holds one picture, so index 5 is out of range. */
  EXPECT(zelk_stream_seek(stream, 5) == ZELK_ERR_ARGUMENT);
  EXPECT(zelk_stream_get_summary(stream, NULL) == ZELK_ERR_NULL);
  EXPECT(zelk_stream_get_summary(stream, &summary) == 0 && summary.decoded == 1 && summary.concealed == 0);
  EXPECT(zelk_stream_output(stream, NULL, NULL) == ZELK_ERR_NULL);
  out.format = ZELK_FORMAT_RGB; /* not the reader's format */
  out.data[0] = image;
  out.size[0] = sizeof image;
  EXPECT(zelk_stream_output(stream, &out, NULL) == ZELK_ERR_ARGUMENT);
  out.format = ZELK_FORMAT_BGR;
  /* One byte short of 16 * 16 * 3. Here a small buffer is an argument error, whereas zelk_decode
     returns 0 and reports a refusal. */
  out.size[0] = sizeof image - 1;
  EXPECT(zelk_stream_output(stream, &out, NULL) == ZELK_ERR_ARGUMENT);
  out.size[0] = sizeof image;
  /* The last picture can still be fetched after the stream has reported its end. */
  EXPECT(zelk_stream_output(stream, &out, NULL) == 0);
  EXPECT(zelk_stream_shown(stream, NULL) == ZELK_ERR_NULL);
  /* Blocks with nothing but DC 128 decode to flat luma of 128. */
  EXPECT(zelk_stream_shown(stream, &planes) == 0 && planes.y != NULL && planes.y[0] == 128);
  zelk_stream_close(stream);
  zelk_stream_close(NULL);

  EXPECT(zelk_stream_open_descriptor(-1, NULL, &stream) == ZELK_ERR_ARGUMENT);
  EXPECT(zelk_stream_open_descriptor(0, NULL, NULL) == ZELK_ERR_NULL);
  {
    FILE* file = tmpfile();
    EXPECT(file != NULL && fwrite(kPicture, 1, sizeof kPicture, file) == sizeof kPicture && fflush(file) == 0);
    /* The stream reads through the descriptor, past stdio's buffer: the fflush above puts the
       bytes in the file and the rewind moves the shared offset back to its start. */
    rewind(file);
    EXPECT(zelk_stream_open_descriptor(fileno(file), NULL, &stream) == 0);
    EXPECT(zelk_stream_next(stream, &picture) == ZELK_STREAM_PICTURE && picture.result.bytes == 19);
    EXPECT(zelk_stream_next(stream, &picture) == ZELK_STREAM_END);
    zelk_stream_close(stream);
    fclose(file);
  }

  EXPECT(zelk_stream_open_fed(NULL, &stream) == 0);
  EXPECT(zelk_stream_feed(stream, NULL, 3) == ZELK_ERR_NULL);
  /* Ten bytes stop one short of the 11-byte header, so the stream has to ask for more and keep
     what it was given. */
  EXPECT(zelk_stream_feed(stream, kPicture, 10) == 0);
  EXPECT(zelk_stream_next(stream, &picture) == ZELK_STREAM_NEED_MORE_DATA);
  EXPECT(zelk_stream_feed(stream, kPicture + 10, sizeof kPicture - 10) == 0);
  EXPECT(zelk_stream_finish(stream) == 0);
  EXPECT(zelk_stream_next(stream, &picture) == ZELK_STREAM_PICTURE && picture.result.bytes == 19);
  /* Index 0 exists, but a fed stream cannot go back to it. */
  EXPECT(zelk_stream_seek(stream, 0) == ZELK_ERR_ARGUMENT);
  zelk_stream_close(stream);
}

#if defined(ZELK_TEST_ENCODER)
/* Walks through the settings one fault at a time, then through the input planes, and ends with a
   real encode on the same encoder. */
static void Encoder(void) {
  zelk_encoder* encoder = NULL;
  zelk_encoder_settings settings = {.struct_size = sizeof settings};
  zelk_input_picture in = {.struct_size = sizeof in};
  zelk_encoded_picture encoded = {.struct_size = sizeof encoded};
  uint8_t gray[16 * 16];
  memset(gray, 128, sizeof gray);
  EXPECT(zelk_encoder_open(NULL, &encoder) == ZELK_ERR_NULL);
  EXPECT(zelk_encoder_open(&settings, NULL) == ZELK_ERR_NULL);
  EXPECT(zelk_encoder_open(&settings, &encoder) == ZELK_ERR_ARGUMENT); /* no size */
  settings.width = settings.height = 16;
  settings.kind = 0x42;
  EXPECT(zelk_encoder_open(&settings, &encoder) == ZELK_ERR_ARGUMENT);
  settings.kind = ZELK_KIND_A1;
  settings.scale = 500;
  EXPECT(zelk_encoder_open(&settings, &encoder) == ZELK_ERR_ARGUMENT && encoder == NULL);
  /* Zero is accepted as scale, as it is for the decoder's max_width. */
  settings.scale = 0;
  EXPECT(zelk_encoder_open(&settings, &encoder) == 0);
  EXPECT(zelk_encode(NULL, &in, &encoded) == ZELK_ERR_NULL);
  EXPECT(zelk_encode(encoder, &in, &encoded) == ZELK_ERR_NULL); /* no planes */
  /* One buffer serves the three planes: luma reads 16 rows of 16 bytes, chroma only 8 rows of 8. */
  in.y = in.u = in.v = gray;
  /* One less than the picture's width. */
  in.y_stride = 15;
  in.u_stride = in.v_stride = 8;
  EXPECT(zelk_encode(encoder, &in, &encoded) == ZELK_ERR_ARGUMENT);
  in.y_stride = 16;
  EXPECT(zelk_encode(encoder, &in, NULL) == ZELK_ERR_NULL);
  EXPECT(zelk_encode(encoder, &in, &encoded) == 0 && encoded.size > 10 && encoded.type == ZELK_PICTURE_INTRA);
  /* An A1 picture starts with its kind byte. */
  EXPECT(encoded.data[0] == 0xA1);
  zelk_encoder_close(encoder);
  zelk_encoder_close(NULL);
}
#endif

int main(void) {
  Version();
  Header();
  Decoder();
  Stream();
#if defined(ZELK_TEST_ENCODER)
  Encoder();
#endif
  if (failures) fprintf(stderr, "%d failures\n", failures);
  /* The count itself is not returned, because an exit status keeps only its low 8 bits and 256
     failures would read as success. */
  return failures ? 1 : 0;
}
