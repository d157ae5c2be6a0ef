// The x86 versions of the encoder's cost bound (dsp/error_left.h).
#ifndef ZELK_DSP_ERROR_LEFT_X86_H_
#define ZELK_DSP_ERROR_LEFT_X86_H_

#include "dsp/error_left.h"

namespace zelk {

float LeastErrorLeftSse2(const float* x, const float* level_floor, float floor);

}  // namespace zelk

#endif  // ZELK_DSP_ERROR_LEFT_X86_H_
