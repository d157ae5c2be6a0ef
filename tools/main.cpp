// zelk: encode, decode, inspect and check zelk stream files.
#include <cstdio>
#include <cstring>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/output_file.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* summary;
};

constexpr Command kCommands[] = {
    {"encode", zelk::tool::RunEncode, "encode a Y4M 4:2:0 clip into a stream file"},
    {"decode", zelk::tool::RunDecode, "decode a stream file to Y4M, PNG or raw output"},
    {"info", zelk::tool::RunInfo, "list the pictures of a stream file"},
    {"watermark", zelk::tool::RunWatermark, "check whether RGB output carries the watermark"},
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: zelk COMMAND [options]\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(to, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(to, "\n'zelk COMMAND --help' shows a command's options.\n");
}

// What a command printed on standard output counts only once it is out:
// a write error there (a full disk, /dev/full) makes the run fail.
int WithStandardOutputClosed(const char* command, int status) {
  return zelk::tool::CloseStandardOutput(command) ? status : zelk::tool::kExitIoError;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    PrintUsage(stdout);
    return WithStandardOutputClosed("", 0);
  }
  for (const Command& c : kCommands) {
    if (!std::strcmp(argv[1], c.name)) return WithStandardOutputClosed(c.name, c.run(argc - 2, argv + 2));
  }
  std::fprintf(stderr, "zelk: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
