// The x86 versions of the trellis step (dsp/trellis.h), with the plain
// version's choice.
#ifndef ZELK_DSP_TRELLIS_X86_H_
#define ZELK_DSP_TRELLIS_X86_H_

#include "dsp/trellis.h"

namespace zelk {

// AVX2 CPUs only.
TrellisChoice BestPredecessorAvx2(const float* cost, const float* zero_after, const int32_t* position, int count,
                                  int p, float zero, const float* run_cost, float best);

}  // namespace zelk

#endif  // ZELK_DSP_TRELLIS_X86_H_
