// The legacy entry: no lengths, the caller's buffers fit the header. The map
// has the fixed room of the original entry; larger headers are refused.
#include <array>
#include <cstdint>

#include "decoder/picture_driver.h"
#include "zelkdec.h"

namespace zelk {
namespace {

constexpr size_t kMapRoomA1 = 2025;
constexpr size_t kMapRoomA3A0 = 1350;  // a 720 x 480 picture

int DecodePicture(uint8_t* cur_y, uint8_t* cur_u, uint8_t* cur_v, uint8_t* ref_y, uint8_t* ref_u,
                  uint8_t* ref_v, const uint8_t* stream, uint8_t* output, int deblock, int rgb,
                  int watermark) {
  constexpr int kRefused = static_cast<int>(Status::kRefused);
  StreamKind kind;
  if (ReadStreamKind(stream, SIZE_MAX, kind) != Reason::kNone) return kRefused;
  const PictureHeader header = ParseHeaderFields(stream);
  const OutputFormat format = rgb ? OutputFormat::kBgr24 : OutputFormat::kPacked;
  if (CheckHeaderFields(header) != Reason::kNone || !LayoutFitsOutput(header, format)) {
    return kRefused;
  }
  const size_t room = kind == StreamKind::kA1 ? kMapRoomA1 : kMapRoomA3A0;
  if (header.macroblock_count() > room) return kRefused;

  std::array<uint8_t, kMapRoomA1> map;
  PictureJob job;
  job.header = header;
  job.current = {cur_y, cur_u, cur_v};
  job.reference = {ref_y, ref_u, ref_v};
  job.map = std::span<uint8_t>(map.data(), header.macroblock_count());
  job.data = stream;
  job.size = SIZE_MAX;
  // The original entry's image, rows back to back, of the size the header
  // implies.
  ResolveOutput(header, format, std::span<uint8_t>(output, OutputSize(header, format)), job.output);
  job.deblock = deblock != 0;
  job.watermark = watermark != 0;
  job.dsp = &BestDsp();
  return static_cast<int>(RunPictureDriver(job).status);
}

}  // namespace
}  // namespace zelk

CZELKDec::CZELKDec() {}  // the arrays stay uninitialised, as hosts expect
CZELKDec::CZELKDec(const CZELKDec& other) = default;
CZELKDec& CZELKDec::operator=(const CZELKDec& other) = default;
CZELKDec::~CZELKDec() = default;

int CZELKDec::ZELKDecDll(unsigned char* pCurY, unsigned char* pCurU, unsigned char* pCurV,
                         unsigned char* pRefY, unsigned char* pRefU, unsigned char* pRefV,
                         const unsigned char* pStream, unsigned char* pOutput, int bDeblock,
                         int bRgb, int bWatermark) {
  return zelk::DecodePicture(pCurY, pCurU, pCurV, pRefY, pRefU, pRefV, pStream, pOutput, bDeblock,
                             bRgb, bWatermark);
}
