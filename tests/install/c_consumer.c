/* Encodes one 16x16 picture and decodes it back to RGBA through the C
 * interface of the installed libraries. */
#include <stdio.h>
#include <string.h>

#include <zelk/zelk.h>

int main(void) {
  /* Each struct passed to the library carries its own size in struct_size. Designated initializers
     set every member not named to zero. */
  zelk_encoder_settings settings = {.struct_size = sizeof settings, .width = 16, .height = 16};
  zelk_input_picture in = {.struct_size = sizeof in};
  zelk_encoded_picture encoded = {.struct_size = sizeof encoded};
  zelk_output out = {.struct_size = sizeof out, .format = ZELK_FORMAT_RGBA};
  zelk_result result = {.struct_size = sizeof result};
  zelk_encoder* encoder;
  zelk_decoder* decoder;
  /* One 256-byte buffer serves all three planes: luma reads 16 rows of 16, and each chroma plane,
     with stride 8, needs only the first 64 bytes. The RGBA image takes 16 * 16 * 4 = 1024 bytes. */
  uint8_t gray[16 * 16], image[16 * 16 * 4];
  memset(gray, 126, sizeof gray);
  in.y = in.u = in.v = gray;
  in.y_stride = 16;
  in.u_stride = in.v_stride = 8;
  if (zelk_encoder_open(&settings, &encoder) != 0 || zelk_encode(encoder, &in, &encoded) != 0) return 1;
  if (zelk_decoder_open(NULL, &decoder) != 0) return 1;
  out.data[0] = image;
  out.size[0] = sizeof image;
  if (zelk_decode(decoder, encoded.data, encoded.size, NULL, &out, &result) != 0) return 1;
  printf("zelk %s (header %s): %s, pixel %d %d %d %d\n", zelk_version_string(), ZELK_VERSION_STRING,
         zelk_reason_name(result.reason), image[0], image[1], image[2], image[3]);
  zelk_decoder_close(decoder);
  zelk_encoder_close(encoder);
  /* The exit code is 0 only if the picture decoded, the linked library's version equals the
     header's, and the first pixel's alpha is 255. */
  return result.status == ZELK_STATUS_DECODED && zelk_version() == ZELK_VERSION && image[3] == 255 ? 0 : 1;
}
