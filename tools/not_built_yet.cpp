// Subcommands whose implementation has not landed yet.
#include <cstdio>

#include "tools/commands.h"

namespace zelk::tool {
namespace {
int NotAvailable(const char* name) {
  std::fprintf(stderr, "zelk %s: not available in this build\n", name);
  return 2;
}
}  // namespace

int RunDecode(int, char**) { return NotAvailable("decode"); }
int RunInfo(int, char**) { return NotAvailable("info"); }
int RunWatermark(int, char**) { return NotAvailable("watermark"); }
int RunEncode(int, char**) { return NotAvailable("encode"); }

}  // namespace zelk::tool
