// Decodes one 16x16 kind A3 intra picture through both public headers.
#include <zelk/decoder.h>
#include <zelkdec.h>

#include <cstdio>
#include <vector>

int main() {
  // Header and filler byte, then six blocks "DC 128, end of block"
  // (1000 0000 10), and the byte the reader loads after the last one.
  const std::vector<unsigned char> picture = {0xA3, 0xA3, 0xA3, 0xA0, 0,    16,   0,    16,
                                              8,    0,    0,    0x80, 0xA0, 0x28, 0x0A, 0x02,
                                              0x80, 0xA0, 0x20, 0};

  zelk::Decoder decoder;
  std::vector<unsigned char> output(16 * 16 * 2);
  const zelk::DecodeResult r = decoder.Decode(picture, {.output = zelk::OutputFormat::kPacked}, output);

  std::vector<unsigned char> planes(2 * 384);
  CZELKDec legacy;
  unsigned char* c = planes.data();
  unsigned char* f = c + 384;
  const int legacy_result = legacy.ZELKDecDll(c, c + 256, c + 320, f, f + 256, f + 320,
                                              picture.data(), output.data(), 0, 0, 0);
  std::printf("modern %s, legacy %d, sample %d\n", zelk::ReasonName(r.reason), legacy_result,
              decoder.shown().y[0]);
  return r.ok() && legacy_result == 1 && decoder.shown().y[0] == 128 ? 0 : 1;
}
