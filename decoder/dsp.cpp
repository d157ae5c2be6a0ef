#include "decoder/dsp.h"

#include "reconstruction/sample_store.h"
#include "transform/inverse_dct.h"

namespace zelk {

const Dsp& PlainDsp() {
  static constexpr Dsp kPlain = {InverseDct, PutBlock, AddBlock};
  return kPlain;
}

const Dsp& BestDsp() { return PlainDsp(); }

}  // namespace zelk
