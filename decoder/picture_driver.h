// The per-kind picture drivers shared by the legacy entry and the bounded
// API: header accepted, they run reconstruction, deblocking, output
// conversion and marking in the format's fixed order.
#ifndef ZELK_DECODER_PICTURE_DRIVER_H_
#define ZELK_DECODER_PICTURE_DRIVER_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "decoder/output_image.h"
#include "dsp/dsp.h"
#include "dsp/planes.h"
#include "zelk/decoder.h"

namespace zelk {

// Reads the header fields from bytes that are known to hold at least 10;
// checks nothing.
PictureHeader ParseHeaderFields(const uint8_t* picture);

// Marker bytes as a stream kind, tested A0, A3, A1 in turn. Looks at no more
// than `size` bytes: fewer than three that agree with a marker give
// kShortHeader, bytes that name no kind kMarker.
Reason ReadStreamKind(const uint8_t* picture, size_t size, StreamKind& kind);

// The format's own header checks, in the format's order: picture type, then
// byte 8's range, then (kinds A3 and A0) the layout byte.
Reason CheckHeaderFields(const PictureHeader& header);

// Packed output needs a layout byte of 0 or 1; kind A1 accepts other values
// only when no packed image is asked for.
bool LayoutFitsOutput(const PictureHeader& header, OutputFormat output);

// The plane set a decoded picture of this header displays: the reference
// for repeat pictures and for kind A1 intra pictures, which decode straight
// into it; the current planes otherwise.
inline ShownPlanes ShownPlanesOf(const PictureHeader& h) {
  const bool reference = h.type == PictureType::kRepeat || (h.type == PictureType::kIntra && h.kind == StreamKind::kA1);
  return reference ? ShownPlanes::kReference : ShownPlanes::kCurrent;
}

struct PictureJob {
  PictureHeader header;
  Planes current;
  Planes reference;
  std::span<uint8_t> map;     // header.macroblock_count() bytes
  const uint8_t* data = nullptr;
  size_t size = 0;            // bytes of `data` that exist; SIZE_MAX when unknown
  OutputTarget output;        // checked against the header (ResolveOutput)
  bool deblock = false;
  bool watermark = false;
  const Dsp* dsp = nullptr;
};

struct JobResult {
  Status status = Status::kDecoded;
  Reason reason = Reason::kNone;
  Damage damage;
  size_t consumed_bits = 0;
  ShownPlanes shown = ShownPlanes::kCurrent;  // the planes the output came from
};

// Runs the driver of job.header.kind.
JobResult RunPictureDriver(const PictureJob& job);

}  // namespace zelk

#endif  // ZELK_DECODER_PICTURE_DRIVER_H_
