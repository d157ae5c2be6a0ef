// The kernel tables this CPU runs, by name, slowest first: what the kernel
// benchmarks and the speed report compare.
#ifndef ZELK_BENCHMARKS_DSP_KERNEL_TABLES_H_
#define ZELK_BENCHMARKS_DSP_KERNEL_TABLES_H_

#include <vector>

#include "dsp/dsp.h"

namespace zelk {

struct NamedTable {
  const char* name;
  const Dsp* dsp;
};

inline std::vector<NamedTable> KernelTables() {
  std::vector<NamedTable> tables = {{"plain", &PlainDsp()}};
  if (Sse2Dsp()) tables.push_back({"sse2", Sse2Dsp()});
  if (Avx2Dsp()) tables.push_back({"avx2", Avx2Dsp()});
  if (Avx512Dsp()) tables.push_back({"avx512", Avx512Dsp()});
  return tables;
}

}  // namespace zelk

#endif  // ZELK_BENCHMARKS_DSP_KERNEL_TABLES_H_
