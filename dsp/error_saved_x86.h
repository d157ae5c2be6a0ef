// The x86 versions of the encoder's copy bound (dsp/error_saved.h).
#ifndef ZELK_DSP_ERROR_SAVED_X86_H_
#define ZELK_DSP_ERROR_SAVED_X86_H_

#include "dsp/error_saved.h"

namespace zelk {

float MostErrorSavedSse2(const float* x, const float* level_floor, float floor);

}  // namespace zelk

#endif  // ZELK_DSP_ERROR_SAVED_X86_H_
