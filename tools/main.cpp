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
  std::fprintf(to,
               "\n'zelk help COMMAND' or 'zelk COMMAND --help' shows a command's options;\n"
               "'zelk --version' the version.\n");
}

// What a command printed on standard output counts only once it is out:
// a write error there (a full disk, /dev/full) makes the run fail.
int WithStandardOutputClosed(const char* command, int status) {
  return zelk::tool::CloseStandardOutput(command) ? status : zelk::tool::kExitIoError;
}

const Command* CommandNamed(const char* name) {
  for (const Command& c : kCommands) {
    if (!std::strcmp(name, c.name)) return &c;
  }
  return nullptr;
}

int UnknownCommand(const char* name) {
  std::fprintf(stderr, "zelk: unknown command '%s'\n", name);
  PrintUsage(stderr);
  return zelk::tool::kExitUsage;
}

}  // namespace

// "zelk COMMAND ARGS..." runs the command with argv[0] its name;
// "zelk help COMMAND" is "zelk COMMAND --help".
int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return zelk::tool::kExitUsage;
  }
  const char* first = argv[1];
  if (!std::strcmp(first, "--help") || !std::strcmp(first, "-h") ||
      (!std::strcmp(first, "help") && argc == 2)) {
    PrintUsage(stdout);
    return WithStandardOutputClosed("", zelk::tool::kExitClean);
  }
  if (!std::strcmp(first, "--version")) {
    zelk::tool::PrintVersion("");
    return WithStandardOutputClosed("", zelk::tool::kExitClean);
  }
  if (!std::strcmp(first, "help")) {
    const Command* c = CommandNamed(argv[2]);
    if (!c) return UnknownCommand(argv[2]);
    char help[] = "--help";
    char* help_argv[] = {argv[2], help, nullptr};
    return WithStandardOutputClosed(c->name, c->run(2, help_argv));
  }
  const Command* c = CommandNamed(first);
  if (!c) return UnknownCommand(first);
  return WithStandardOutputClosed(c->name, c->run(argc - 1, argv + 1));
}
