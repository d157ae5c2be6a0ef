// The x86 versions of the trellis search's inner step (dsp/trellis_path.h).
#ifndef ZELK_DSP_TRELLIS_PATH_X86_H_
#define ZELK_DSP_TRELLIS_PATH_X86_H_

#include "dsp/trellis_path.h"

namespace zelk {

// AVX-512 (F, DQ) CPUs only.
PathChoice ChoosePathAvx512(const TrellisPaths& paths, int count, int p, float zero_p, const float* run_cost,
                            float start);

}  // namespace zelk

#endif  // ZELK_DSP_TRELLIS_PATH_X86_H_
