// The x86 versions of the encoder's quantiser (dsp/quantise.h), with the
// plain version's results.
#ifndef ZELK_DSP_QUANTISE_X86_H_
#define ZELK_DSP_QUANTISE_X86_H_

#include "dsp/quantise.h"

namespace zelk {

// AVX2 CPUs only.
void QuantiseForTrellisAvx2(const float* x, const QuantiserSteps& steps, float lambda, float min_gain,
                            TrellisEntries& out);
void QuantiseMacroblockAvx2(const float (*x)[64], uint32_t blocks, const MacroblockSteps& steps,
                            const float* start, int from, int end, float rounding, int16_t (*levels)[64],
                            ScanSums* sums);

}  // namespace zelk

#endif  // ZELK_DSP_QUANTISE_X86_H_
