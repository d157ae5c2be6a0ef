// Pieces the subcommands share: reading the input, parsing option values,
// the progress line and exit codes.
#ifndef ZELK_TOOLS_CLI_H_
#define ZELK_TOOLS_CLI_H_

#include <getopt.h>  // no_argument, required_argument

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zelk/stream.h"

namespace zelk::tool {

// Exit codes of every subcommand.
inline constexpr int kExitClean = 0;     // the whole input was used
inline constexpr int kExitIoError = 1;   // input unreadable or output not written
inline constexpr int kExitUsage = 2;     // bad command line
inline constexpr int kExitDamaged = 3;   // output written, some pictures concealed or bytes skipped
inline constexpr int kExitUnusable = 4;  // no picture could be decoded; nothing written
inline constexpr int kExitNotMarked = 5; // zelk watermark: some picture does not carry the mark

// Prints "zelk COMMAND: MESSAGE" as one line on standard error ("zelk:
// MESSAGE" for an empty COMMAND).
void PrintError(const char* command, const std::string& message);

// A whole input's bytes: a regular file mapped read-only, so that the
// decoding threads fault its pages in as they get to them and nothing is
// copied first, or what was read from anything else (standard input, a
// pipe). A mapped file that another program shortens meanwhile ends the
// process with SIGBUS, as for any program that maps its input.
class InputBytes {
 public:
  explicit InputBytes(std::vector<uint8_t> read) : read_(std::move(read)), bytes_(read_) {}
  InputBytes(const uint8_t* mapped, size_t size);
  InputBytes(InputBytes&& other) noexcept;
  InputBytes& operator=(InputBytes&&) = delete;
  ~InputBytes();

  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> read_;
  bool mapped_ = false;  // bytes_ is a mapping to unmap
  std::span<const uint8_t> bytes_;
};

// The whole file, or standard input for "-"; nullopt after printing an error.
std::optional<InputBytes> ReadInput(const char* command, const std::string& path);

// The library's reader on a stream file, or on standard input for "-" (read
// as it arrives, as any other file that is not a regular one); null after
// printing an error.
std::unique_ptr<StreamReader> OpenStream(const char* command, const std::string& path,
                                         const StreamOptions& options);
// False, after printing an error, when reading the input failed.
bool ReadFully(const char* command, const std::string& path, const StreamReader& reader);
// Standard input or any other file that is not a regular one: its pictures
// are decoded as its bytes arrive.
bool IsLiveInput(const std::string& path);

// GNU command-line syntax through getopt_long, the same for every command:
// "--frames=5", "-ox.y4m", bundled short flags, "--" ending the options,
// options and operands in any order. Every command takes -h/--help and
// --version, handled here.
inline constexpr int kOptionVersion = 0x100;
inline constexpr int kFirstLongOnly = 0x101;  // keys of a command's long-only options

struct CommandLine {
  std::vector<std::string> operands;
  bool help = false;
  bool version = false;
};
// `on_option(key, value)` takes each option (value null when it has none)
// and returns an error message, empty when it accepts it. `longs` ends with
// a zero entry and holds neither help nor version. Returns nullopt after
// printing a usage error. argv[0] is the command's name.
struct LongOption {
  const char* name;
  int has_value;  // no_argument, required_argument
  int key;
};
std::optional<CommandLine> ParseCommandLine(
    const char* command, int argc, char** argv, const char* shorts, std::span<const LongOption> longs,
    const std::function<std::string(int key, const char* value)>& on_option);

// Prints a usage error, "zelk COMMAND: MESSAGE (see 'zelk COMMAND --help')".
int UsageError(const char* command, const std::string& message);

// The program's version line: "zelk 0.1.0", "zelk decode 0.1.0".
void PrintVersion(const char* command);

// Prints the help or the version when the command line asks for one and
// returns true; the command then ends with a clean exit.
bool AnswersHelpOrVersion(const CommandLine& line, const char* command, const char* help);

// Binary data for standard output is refused on a terminal, unless the
// user asked for standard output with "-o -": false after printing why.
bool BinaryOutputAllowed(const char* command, const std::string& output, bool explicit_output);

// `text` as the inside of a JSON string: quotes, backslashes and control
// characters escaped.
std::string JsonEscaped(const std::string& text);

// Whole non-negative number that fits in an int.
std::optional<int> ParseCount(const char* text);

// Bytes: a whole number with an optional K, M or G (times 1024, 1024^2,
// 1024^3); nullopt when it is not one or does not fit size_t.
std::optional<size_t> ParseBytes(const char* text);

// "WxH" with both at least 1.
std::optional<std::pair<int, int>> ParseSize(const char* text);

// "\rDecoded N/~M frames (x%) - F fps - ETA m:ss" on standard error, only
// when it is a terminal, at most a few times a second. The total M, the
// percentage and the time left come from the bytes done out of the input's
// size, when that is known.
class ProgressLine {
 public:
  // `verb`: "Decoded", "Encoded". `total_bytes`: 0 when unknown.
  ProgressLine(const char* verb, uint64_t total_bytes);
  void Update(size_t pictures, uint64_t bytes_done);
  // Clears the line.
  void Finish();

 private:
  const char* verb_;
  uint64_t total_bytes_;
  bool enabled_;
  bool shown_ = false;
  int64_t start_ms_ = 0, last_ms_ = 0;
};

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_CLI_H_
