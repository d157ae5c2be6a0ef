// zelk info
#include <cstdio>

#include "tools/commands.h"

namespace zelk::tool {

int RunInfo(int, char**) {
  std::fprintf(stderr, "zelk info: not available in this build\n");
  return 2;
}

}  // namespace zelk::tool
