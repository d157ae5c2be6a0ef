/*
 * Gives a run over several inputs its output names, its combined exit status and its JSON report.
 * Statuses are compared by a severity rank, not by their numeric values. The report text is built
 * whole in memory before the output file is opened.
 */
#include "tools/report.h"

#include <sys/stat.h>

#include "tools/cli.h"

namespace zelk::tool {
namespace {

int Severity(int status) {
  switch (status) {
    case kExitClean: return 0;
    case kExitDamaged: return 1;
    case kExitNotMarked: return 2;
    case kExitUnusable: return 3;
    default: return 4;  // input or output error
  }
}

const char* StatusName(int status) {
  switch (status) {
    case kExitClean: return "clean";
    case kExitDamaged: return "damaged";
    case kExitUnusable: return "unusable";
    default: return "error";
  }
}

}  // namespace

// On a tie `a` stays, so folding a run's statuses one by one keeps the first of equal severity.
int WorseStatus(int a, int b) { return Severity(b) > Severity(a) ? b : a; }

// With dir "out" and suffix ".y4m", "in/a.b.zelk" gives "out/a.b.y4m": only the last extension
// goes. A leading dot is no extension, so ".zelk" keeps its name. An empty `dir` adds no slash,
// which would otherwise name the root directory.
std::string OutputPathFor(const std::string& input, const std::string& dir, const std::string& suffix) {
  std::string name = input == "-" ? "stdin" : input.substr(input.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return (dir.empty() || dir.back() == '/' ? dir : dir + "/") + name + suffix;
}

std::optional<uint64_t> RegularFileSize(const std::string& path) {
  struct stat info;
  if (path == "-" || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return uint64_t(info.st_size);
}

bool WriteReport(const OutputContext& context, const std::string& path, const std::vector<InputReport>& reports) {
  std::string json = "[\n";
  for (size_t i = 0; i < reports.size(); ++i) {
    const InputReport& r = reports[i];
    json += "  {\"path\":\"" + JsonEscaped(r.path) + "\"";
    if (!r.output.empty()) json += ",\"output\":\"" + JsonEscaped(r.output) + "\"";
    json += ",\"status\":" + std::to_string(r.status) + ",\"result\":\"" + StatusName(r.status) +
            "\",\"decoded\":" + std::to_string(r.decoded) + ",\"concealed\":" + std::to_string(r.concealed) +
            ",\"bytes\":" + (r.bytes ? std::to_string(*r.bytes) : "null") + ",\"skipped\":[";
    for (size_t k = 0; k < r.skipped.size(); ++k) {
      if (k) json += ',';
      json += "{\"offset\":";
      json += std::to_string(r.skipped[k].offset);
      json += ",\"bytes\":";
      json += std::to_string(r.skipped[k].bytes);
      json += '}';
    }
    json += i + 1 < reports.size() ? "]},\n" : "]}\n";
  }
  json += "]\n";
  OutputFile out(context);
  // The chain stops at the first failure, so Commit runs only after a complete write.
  return out.Open(path) && out.Write(json) && out.Commit();
}

}  // namespace zelk::tool
