/*
 * Gives the subcommands their input, option parsing and messages. ReadInput returns an InputBytes
 * that owns either a mapping or a vector, so callers see one span whichever way the bytes came.
 * OpenStream hands out a reader that may still fail midway, which is why ReadFully has to be asked
 * once reading is over. ParseCommandLine passes a command's own options to its callback, where the
 * Parse functions can turn text into a value or nullopt, and reports mistakes through UsageError.
 * ProgressLine redraws a single terminal line until Finish clears it.
 */
#include "tools/cli.h"

#include <getopt.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace zelk::tool {
namespace {

constexpr size_t kReadChunk = 1 << 16;
constexpr int64_t kProgressIntervalMs = 250;

// The steady clock keeps elapsed times right when the system time is changed during a run.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Maps a non-empty regular file; nullopt for anything else, or when the
// mapping fails, and the input is read instead.
std::optional<InputBytes> MapFile(std::FILE* file) {
  struct stat info;
  // An empty file cannot be mapped, as mmap refuses a length of zero; it goes to ReadAll, which
  // also copes with special files that report size 0 but have content.
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return std::nullopt;
  const size_t size = size_t(info.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(file), 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  return InputBytes(static_cast<const uint8_t*>(mapped), size);
}

// Reads a regular file in one call and anything else (a pipe) in chunks
// that double.
bool ReadAll(std::FILE* file, std::vector<uint8_t>& bytes) {
  struct stat info;
  const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  // The extra byte makes the first read come up short, which is what ends the loop: a 1000-byte
  // file is asked for 1001 bytes and gives 1000. Without it a second read would be needed to see
  // the end.
  size_t chunk = regular ? size_t(info.st_size) + 1 : kReadChunk;
  for (;;) {
    const size_t old = bytes.size();
    bytes.resize(old + chunk);
    const size_t got = std::fread(bytes.data() + old, 1, chunk, file);
    bytes.resize(old + got);
    // fread comes up short only at the end of the input or on an error, and ferror tells the two
    // apart.
    if (got < chunk) return !std::ferror(file);
    // Asking for as much as is already held doubles the buffer each round: 64 KiB, 128 KiB, 256
    // KiB.
    chunk = bytes.size();
  }
}

}  // namespace

void PrintError(const char* command, const std::string& message) {
  if (*command) {
    std::fprintf(stderr, "zelk %s: %s\n", command, message.c_str());
  } else {
    std::fprintf(stderr, "zelk: %s\n", message.c_str());
  }
}

// Takes over the mapping: `mapped` and `size` must be those of the mmap call, since the destructor
// unmaps exactly that range.
InputBytes::InputBytes(const uint8_t* mapped, size_t size) : mapped_(true), bytes_(mapped, size) {}

// The initializers rely on the members being declared in the order read_, mapped_, bytes_. A
// mapped view is copied as it is, while a view of read bytes is rebuilt over this object's own
// vector.
InputBytes::InputBytes(InputBytes&& other) noexcept
    : read_(std::move(other.read_)), mapped_(other.mapped_),
      bytes_(mapped_ ? other.bytes_ : std::span<const uint8_t>(read_)) {
  // The source gives up the mapping, or both destructors would unmap it.
  other.mapped_ = false;
  other.bytes_ = {};
}

InputBytes::~InputBytes() {
  if (mapped_) munmap(const_cast<uint8_t*>(bytes_.data()), bytes_.size());
}

std::optional<InputBytes> ReadInput(const char* command, const std::string& path) {
  const bool from_stdin = path == "-";
  const std::string name = from_stdin ? "standard input" : path;
  std::FILE* file = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) {
    PrintError(command, name + ": " + std::strerror(errno));
    return std::nullopt;
  }
  std::optional<InputBytes> input = MapFile(file);
  // A failed fstat or mmap in MapFile may have left a value in errno, which would then be reported
  // as the cause of a later read error.
  errno = 0;
  bool ok = true;
  if (!input) {
    std::vector<uint8_t> bytes;
    ok = ReadAll(file, bytes);
    input.emplace(std::move(bytes));
  }
  // Saved before fclose, which may change errno.
  const int error = errno;
  // A mapping outlives its descriptor, so closing here is fine for both kinds of input. Standard
  // input stays open.
  if (!from_stdin) std::fclose(file);
  if (!ok) {
    PrintError(command, name + ": " + (error ? std::strerror(error) : "read error"));
    return std::nullopt;
  }
  return input;
}

std::unique_ptr<StreamReader> OpenStream(const char* command, const std::string& path,
                                         const StreamOptions& options) {
  // Nothing is opened here, so there is no error to print; a failure while reading shows up later
  // in ReadFully.
  if (path == "-") return StreamReader::FromDescriptor(STDIN_FILENO, options);
  int error = 0;
  std::unique_ptr<StreamReader> reader = StreamReader::OpenFile(path.c_str(), options, &error);
  if (!reader) PrintError(command, path + ": " + std::strerror(error));
  return reader;
}

bool ReadFully(const char* command, const std::string& path, const StreamReader& reader) {
  if (reader.read_error() == 0) return true;
  PrintError(command, (path == "-" ? "standard input" : path) + ": " + std::strerror(reader.read_error()));
  return false;
}

// A path that stat fails on counts as live too. For decode this means that output is flushed after
// each picture.
bool IsLiveInput(const std::string& path) {
  struct stat info;
  return path == "-" || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode);
}

std::optional<CommandLine> ParseCommandLine(
    const char* command, int argc, char** argv, const char* shorts, std::span<const LongOption> longs,
    const std::function<std::string(int key, const char* value)>& on_option) {
  std::vector<option> table;
  for (const LongOption& l : longs) table.push_back({l.name, l.has_value, nullptr, l.key});
  // Help, version and the all-null entry that ends a getopt_long table are added after the
  // command's own options.
  table.push_back({"help", no_argument, nullptr, 'h'});
  table.push_back({"version", no_argument, nullptr, kOptionVersion});
  table.push_back({nullptr, 0, nullptr, 0});
  // ':' first: a missing value is told apart from an unknown option; "h"
  // for -h.
  const std::string short_spec = std::string(":h") + shorts;
  CommandLine line;
  optind = 0;  // a fresh scan, also when a command runs twice in one process
  // Silences getopt_long's own messages, so that each mistake gives one line in the program's
  // format.
  opterr = 0;
  for (;;) {
    const int key = getopt_long(argc, argv, short_spec.c_str(), table.data(), nullptr);
    if (key == -1) break;
    // The option as written, for messages: a long one is the argument just
    // taken (without "=value"), a short one may sit inside a bundle.
    const std::string last = argv[std::max(optind, 1) - 1];
    const bool long_form = last.rfind("--", 0) == 0;
    const auto written = [&] { return long_form ? last.substr(0, last.find('=')) : std::string("-") + char(optopt); };
    const auto known = [&] {
      // The last entry is left out because its null name cannot become a string.
      return std::any_of(table.begin(), table.end() - 1,
                         [&](const option& o) { return "--" + std::string(o.name) == written(); });
    };
    // getopt_long answers '?' both for an unknown option and for a flag given a value. The table
    // lookup separates them: "--verbose=1" takes no value, "--bogus=1" is unknown. This test must
    // therefore come before the general one.
    if (key == '?' && long_form && last.find('=') != std::string::npos && known()) {
      UsageError(command, "option '" + written() + "' takes no value");
      return std::nullopt;
    }
    if (key == '?') {
      UsageError(command, "unknown option '" + written() + "'");
      return std::nullopt;
    }
    if (key == ':') {
      UsageError(command, "option '" + written() + "' needs a value");
      return std::nullopt;
    }
    if (key == 'h') {
      line.help = true;
    } else if (key == kOptionVersion) {
      line.version = true;
    } else if (const std::string error = on_option(key, optarg); !error.empty()) {
      UsageError(command, error);
      return std::nullopt;
    }
  }
  // getopt_long has moved the operands behind the options by now, so everything from optind on is
  // an operand.
  for (int i = optind; i < argc; ++i) line.operands.emplace_back(argv[i]);
  return line;
}

// Returns the exit code, so that a command can print the error and leave in one statement.
int UsageError(const char* command, const std::string& message) {
  PrintError(command, message + " (see 'zelk " + command + " --help')");
  return kExitUsage;
}

void PrintVersion(const char* command) {
  std::printf("zelk%s%s %s\n", *command ? " " : "", command, ZELK_TOOL_VERSION);
}

// With both options given, only the help is printed.
bool AnswersHelpOrVersion(const CommandLine& line, const char* command, const char* help) {
  if (line.help) std::fputs(help, stdout);
  if (line.version && !line.help) PrintVersion(command);
  return line.help || line.version;
}

bool BinaryOutputAllowed(const char* command, const std::string& output, bool explicit_output) {
  if (output != "-" || explicit_output || isatty(STDOUT_FILENO) != 1) return true;
  UsageError(command, "standard output is a terminal; give -o FILE, or -o - to write there anyway");
  return false;
}

std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<int> ParseCount(const char* text) {
  if (!text || !*text) return std::nullopt;
  long long value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + (*c - '0');
    // Checked after each digit, so the next multiplication cannot overflow long long; 2147483648
    // is refused on its last digit. Signs and spaces are refused as non-digits.
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<int>(value);
}

std::optional<size_t> ParseBytes(const char* text) {
  if (!text || !*text) return std::nullopt;
  size_t value = 0;
  const char* c = text;
  for (; *c >= '0' && *c <= '9'; ++c) {
    // Leaves room for the multiplication by ten plus a digit of up to 9, so the sum cannot wrap
    // around.
    if (value > (SIZE_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + size_t(*c - '0');
  }
  // Refuses a unit without a number, such as "K".
  if (c == text) return std::nullopt;
  const std::string_view unit(c);
  const int shift = unit.empty() ? 0 : unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
  // The sign is tested first, since shifting by -1 is undefined, and the range before the real
  // shift, which would silently drop high bits. "2K" gives 2 << 10, or 2048; a lower-case "2k" is
  // refused.
  if (shift < 0 || value > (SIZE_MAX >> shift)) return std::nullopt;
  return value << shift;
}

std::optional<std::pair<int, int>> ParseSize(const char* text) {
  if (!text) return std::nullopt;
  // Splits at the first 'x'; in "10x20x30" the height text is then "20x30", which ParseCount
  // refuses.
  const char* x = std::strchr(text, 'x');
  if (!x) return std::nullopt;
  const std::string width(text, x);
  const auto w = ParseCount(width.c_str());
  const auto h = ParseCount(x + 1);
  if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
  return std::make_pair(*w, *h);
}

ProgressLine::ProgressLine(const char* verb, uint64_t total_bytes)
    : verb_(verb), total_bytes_(total_bytes), enabled_(isatty(STDERR_FILENO) == 1), start_ms_(NowMs()) {}

void ProgressLine::Update(size_t pictures, uint64_t bytes_done) {
  if (!enabled_) return;
  const int64_t now = NowMs();
  // The first update is drawn at once, later ones only when 250 ms have passed since the last
  // drawing.
  if (shown_ && now - last_ms_ < kProgressIntervalMs) return;
  last_ms_ = now;
  shown_ = true;
  const double seconds = double(now - start_ms_) / 1000.0;
  const double fps = seconds > 0 ? double(pictures) / seconds : 0.0;
  std::string line = "\r";
  line += verb_;
  line += ' ';
  line += std::to_string(pictures);
  char part[96];
  if (total_bytes_ > 0 && bytes_done > 0) {
    // Capped at 1 so that the time left cannot turn negative when more bytes are done than the
    // total given at the start.
    const double done = std::min(1.0, double(bytes_done) / double(total_bytes_));
    // Assumes the rest goes at the same pace per byte: a quarter done after 10 seconds leaves 10 *
    // 0.75 / 0.25 = 30 seconds. In the same way 50 pictures at that point give an estimate of 200.
    const double left = done > 0 ? seconds * (1 - done) / done : 0;
    std::snprintf(part, sizeof part, "/~%.0f frames (%.0f%%) - %.1f fps - ETA %d:%02d", double(pictures) / done,
                  100 * done, fps, int(left) / 60, int(left) % 60);
  } else {
    std::snprintf(part, sizeof part, " frames - %.1f fps", fps);
  }
  line += part;
  // The escape sequence erases to the end of the line, or the tail of a longer earlier text would
  // remain.
  std::fprintf(stderr, "%s\033[K", line.c_str());
  std::fflush(stderr);
}

void ProgressLine::Finish() {
  // Prints nothing if no line was drawn, which keeps redirected standard error free of escape
  // sequences.
  if (shown_) std::fprintf(stderr, "\r\033[K");
  shown_ = false;
}

}  // namespace zelk::tool
