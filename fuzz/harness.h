// Property checks shared by the fuzz targets and the robustness tests. Each
// check decodes its input in several ways that must agree and returns an
// empty string when every property held, or a description of the first one
// that did not. Inputs are arbitrary bytes: every byte sequence is valid.
#ifndef ZELK_FUZZ_HARNESS_H_
#define ZELK_FUZZ_HARNESS_H_

#include <cstdint>
#include <span>
#include <string>

namespace zelk::fuzz {

// Pictures larger than this in either direction are refused by the checks'
// decoders, so that one input costs milliseconds, not seconds.
inline constexpr int kFuzzMaxSide = 1024;

// Bytes in front of the stream in a CheckStream input: one byte of decoder
// settings (bits 0-3 the size limits, bit 4 which track runs the plain
// kernels), then four option bytes, used in turn by the pictures (bit 0
// deblock, 1 watermark, 2-3 output none / packed / BGR / packed, 4 output
// buffer one byte short, 5 zero the planes first).
inline constexpr size_t kStreamPrefix = 5;

// Decodes up to `max_pictures` pictures of the stream behind the prefix, in
// order, through the bounded API with the decoder's own planes and with
// caller-owned planes, one with the plain kernels and one with the fastest
// (both must agree in result, planes and output), and
// each decoded picture also through the legacy entry with buffers that fit
// its header and a compressed buffer of exactly the picture's bytes plus the
// eagerly loaded byte (which must agree too). A picture that is not decoded
// is skipped by searching for the next marker, as a stream reader resyncs.
std::string CheckStream(std::span<const uint8_t> input, int max_pictures);

// Bytes in front of the picture in a CheckKernels input: options (as in
// CheckStream, bits 0-3; bit 4 one of the other output formats, picked by
// bits 2, 5 and 6, at a pitch past the row, bottom-up with bit 7), then
// the seed of the starting plane contents.
inline constexpr size_t kKernelsPrefix = 2;

// Decodes one picture through the picture driver with every kernel table
// this machine runs, from the same pseudo-random starting planes; results,
// planes and output must be identical.
std::string CheckKernels(std::span<const uint8_t> input);

// Bytes in front of the stream in a CheckStreamReader input: options (bits
// 0-3 as in CheckStream; bit 4 a 64-sample size limit, bit 5 the plain
// kernels).
inline constexpr size_t kStreamReaderPrefix = 1;

// Frames and decodes the stream with the library's stream reader, as the
// zelk tool does. Every picture lies inside the stream, indices run on by
// one, the summary counts every picture, and pictures and skipped ranges
// tile the stream exactly.
std::string CheckStreamReader(std::span<const uint8_t> input);

// Bytes in front of the stream in a CheckFedStreamReader input: options (as
// in CheckStreamReader), then the seed of the places the stream is cut.
inline constexpr size_t kFedReaderPrefix = 2;

// Feeds the stream to an incremental reader in up to 16 pieces cut at
// places drawn from the seed: the pictures (framing, fate, result, output
// image and shown planes), the end and the summary must be those of the
// reader of the whole buffer.
std::string CheckFedStreamReader(std::span<const uint8_t> input);

// Reads the input as a Y4M file: the reader refuses with a reason or reads
// frames, never more frame bytes than the input holds.
std::string CheckY4mReader(std::span<const uint8_t> input);

// Bytes in front of the picture contents in a CheckEncoderRoundTrip input:
// kind, deblocking, layout and rate control; width; height; scale; intra
// period, picture count and decoder kernels.
inline constexpr size_t kEncoderPrefix = 5;

// Encodes up to four pictures of up to 64 x 64 samples with settings drawn
// from the input; each must decode to its encoded length and show exactly
// the encoder's reconstruction.
std::string CheckEncoderRoundTrip(std::span<const uint8_t> input);

// Bytes in front of the data in a CheckCInterface input: the output format,
// decoder and reader settings, then the bytes that choose pitches, buffer
// sizes, struct sizes, null pointers, seek targets, feed cuts and the
// encoder's settings and input strides.
inline constexpr size_t kCInterfacePrefix = 32;

// Calls every entry point of the C interface on the data (as one picture,
// as a stream in memory and as a stream fed in two pieces) with arguments
// drawn from the prefix: documented return values only, no byte written
// outside the rows of the caller's image or by a call that failed, null
// pointers refused.
std::string CheckCInterface(std::span<const uint8_t> input);

}  // namespace zelk::fuzz

#endif  // ZELK_FUZZ_HARNESS_H_
