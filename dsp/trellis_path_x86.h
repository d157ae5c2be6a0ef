// The x86 versions of the trellis search's shortest-path pass
// (dsp/trellis_path.h).
#ifndef ZELK_DSP_TRELLIS_PATH_X86_H_
#define ZELK_DSP_TRELLIS_PATH_X86_H_

#include "dsp/trellis_path.h"

namespace zelk {

// AVX-512 F CPUs only.
void SearchPathsAvx512(TrellisPaths& paths, int count, int first, const float* run_cost);

}  // namespace zelk

#endif  // ZELK_DSP_TRELLIS_PATH_X86_H_
