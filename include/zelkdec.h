// Legacy entry point of the zelk decoder.
//
// A host creates a CZELKDec and calls ZELKDecDll once per compressed picture,
// in stream order. The call takes no buffer lengths: the caller's buffers must
// hold what the picture header implies (see README, "Legacy entry"). New code
// should use the bounded API in <zelk/decoder.h> instead.
#ifndef ZELKDEC_H_
#define ZELKDEC_H_

#include "zelk/export.h"  // ZELKDEC_EXPORT

class ZELKDEC_EXPORT CZELKDec {
 public:
  CZELKDec();
  CZELKDec(const CZELKDec& other);
  CZELKDec& operator=(const CZELKDec& other);
  virtual ~CZELKDec();

  // Decodes one picture. Returns 1 when decoded, -1 when the picture is not
  // accepted (nothing written), -2 when its data is damaged (no output
  // written; the planes may be partly written).
  int ZELKDecDll(unsigned char* pCurY, unsigned char* pCurU, unsigned char* pCurV,
                 unsigned char* pRefY, unsigned char* pRefU, unsigned char* pRefV,
                 const unsigned char* pStream, unsigned char* pOutput, int bDeblock,
                 int bRgb, int bWatermark);

  // Storage for one 720x480 current picture and one reference picture, in the
  // order of the plane arguments. The decoder never touches these arrays
  // unless the host passes them as planes.
  unsigned char m_curY[345600];
  unsigned char m_curU[86400];
  unsigned char m_curV[86400];
  unsigned char m_refY[345600];
  unsigned char m_refU[86400];
  unsigned char m_refV[86400];
};

#endif  // ZELKDEC_H_
