// Several inputs in one run: output names after the inputs, the run's exit
// status, and the --report file (one JSON object per input).
#ifndef ZELK_TOOLS_REPORT_H_
#define ZELK_TOOLS_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/output_file.h"
#include "zelk/stream.h"

namespace zelk::tool {

struct InputReport {
  std::string path;
  std::string output;  // empty where the command writes none
  int status = 0;      // the exit status this input alone gives
  size_t decoded = 0, concealed = 0;
  std::vector<ByteRange> skipped;
  std::optional<uint64_t> bytes;  // the input's size, where known
};

// The worse of two exit statuses: clean, damaged, unusable, then an input
// or output error.
int WorseStatus(int a, int b);

// DIR/NAME followed by `suffix` for input DIR2/NAME.zelk ("stdin" for "-").
std::string OutputPathFor(const std::string& input, const std::string& dir, const std::string& suffix);

// The size of a regular file, nullopt for anything else.
std::optional<uint64_t> RegularFileSize(const std::string& path);

// Writes the reports as a JSON array; false after printing why.
bool WriteReport(const OutputContext& context, const std::string& path, const std::vector<InputReport>& reports);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_REPORT_H_
