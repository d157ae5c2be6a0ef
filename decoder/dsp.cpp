/*
 * Provides two constant kernel tables that share the same three functions and differ only in
 * cached_bit_reader.
 */
#include "decoder/dsp.h"

#include "reconstruction/sample_store.h"
#include "transform/inverse_dct.h"

namespace zelk {

const Dsp& PlainDsp() {
  static constexpr Dsp kPlain = {InverseDct, PutBlock, AddBlock, false};
  return kPlain;
}

const Dsp& BestDsp() {
  static constexpr Dsp kBest = {InverseDct, PutBlock, AddBlock, true};
  return kBest;
}

}  // namespace zelk
