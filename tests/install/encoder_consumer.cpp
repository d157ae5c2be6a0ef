// Encodes one flat 16x16 picture and decodes it back through the installed
// packages.
#include <zelk/decoder.h>
#include <zelk/encoder.h>

#include <cstdio>
#include <vector>

int main() {
  zelk::EncoderSettings settings;
  settings.width = settings.height = 16;
  // An empty string means the settings were accepted, so the encoder is built only from checked
  // ones.
  if (!zelk::CheckEncoderSettings(settings).empty()) return 1;
  zelk::Encoder encoder(settings);
  // 256 is 16 x 16 luma samples and 64 is 8 x 8 chroma samples; both chroma planes read the same
  // buffer.
  const std::vector<unsigned char> y(256, 120), uv(64, 128);
  zelk::InputPicture in;
  in.y = y.data();
  in.u = in.v = uv.data();
  in.y_stride = 16;
  in.u_stride = in.v_stride = 8;
  const zelk::EncodedPicture picture = encoder.Encode(in);

  zelk::Decoder decoder;
  zelk::DecodeOptions planes_only;
  // With no output image requested, Decode gets no buffer and the samples are read from the
  // decoder's own planes.
  planes_only.output = zelk::OutputFormat::kNone;
  const zelk::DecodeResult r = decoder.Decode(picture.bytes, planes_only);
  std::printf("encoded %zu bytes, decoded %s, sample %d\n", picture.bytes.size(),
              zelk::ReasonName(r.reason), decoder.shown().y[0]);
  // The comparison is with the encoder's reconstruction, not the source value 120, because lossy
  // coding may change a sample.
  return r.ok() && decoder.shown().y[0] == encoder.reconstruction().y[0] ? 0 : 1;
}
