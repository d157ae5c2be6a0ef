// zelk encode
#include <cstdio>

#include "tools/commands.h"

namespace zelk::tool {

int RunEncode(int, char**) {
  std::fprintf(stderr, "zelk encode: not available in this build\n");
  return 2;
}

}  // namespace zelk::tool
