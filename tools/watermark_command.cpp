// zelk watermark
#include <cstdio>

#include "tools/commands.h"

namespace zelk::tool {

int RunWatermark(int, char**) {
  std::fprintf(stderr, "zelk watermark: not available in this build\n");
  return 2;
}

}  // namespace zelk::tool
