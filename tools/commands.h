// Subcommands of the zelk program. Each takes its name (argv[0]) and the
// arguments after it, and returns the process exit code.
#ifndef ZELK_TOOLS_COMMANDS_H_
#define ZELK_TOOLS_COMMANDS_H_

namespace zelk::tool {

int RunDecode(int argc, char** argv);
int RunInfo(int argc, char** argv);
int RunWatermark(int argc, char** argv);
int RunEncode(int argc, char** argv);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_COMMANDS_H_
