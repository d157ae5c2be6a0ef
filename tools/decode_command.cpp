// zelk decode
#include <cstdio>

#include "tools/commands.h"

namespace zelk::tool {

int RunDecode(int, char**) {
  std::fprintf(stderr, "zelk decode: not available in this build\n");
  return 2;
}

}  // namespace zelk::tool
