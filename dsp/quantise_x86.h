// The x86 versions of the encoder's quantiser (dsp/quantise.h), with the
// plain version's results.
#ifndef ZELK_DSP_QUANTISE_X86_H_
#define ZELK_DSP_QUANTISE_X86_H_

#include "dsp/quantise.h"

namespace zelk {

// AVX2 CPUs only.
void QuantiseCoefficientsAvx2(const float* x, const QuantiserSteps& steps, float rounding, QuantisedBlock& out);

}  // namespace zelk

#endif  // ZELK_DSP_QUANTISE_X86_H_
