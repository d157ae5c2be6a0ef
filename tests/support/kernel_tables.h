// The faster kernel tables, for tests that check each against the plain
// one: every test of a suite on PerKernelTable runs once per table, says
// which, and skips where the CPU or the build lacks it.
#ifndef ZELK_TESTS_SUPPORT_KERNEL_TABLES_H_
#define ZELK_TESTS_SUPPORT_KERNEL_TABLES_H_

#include <gtest/gtest.h>

#include <string>

#include "dsp/dsp.h"

namespace zelk::test {

struct NamedTable {
  const char* name;
  const Dsp* (*get)();
};

class PerKernelTable : public testing::TestWithParam<NamedTable> {
 protected:
  void SetUp() override {
    if (GetParam().get() == nullptr) {
      GTEST_SKIP() << "no " << GetParam().name << " kernels on this CPU or in this build";
    }
  }
  static const Dsp* Table() { return GetParam().get(); }
};

inline auto FasterTables() {
  return testing::Values(NamedTable{"sse2", Sse2Dsp}, NamedTable{"avx2", Avx2Dsp}, NamedTable{"avx512", Avx512Dsp});
}

inline std::string TableName(const testing::TestParamInfo<NamedTable>& info) { return info.param.name; }

}  // namespace zelk::test

#endif  // ZELK_TESTS_SUPPORT_KERNEL_TABLES_H_
