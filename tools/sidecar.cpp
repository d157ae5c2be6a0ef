/*
 * Converts stream timing and an optional index of intra pictures to and from JSON text, and reads
 * picture times from timecode files. Writing needs no JSON library, while parsing is compiled in
 * only with nlohmann-json and otherwise reports an error. Reading a stream's sidecar derives its
 * path, loads the file and passes the text to the parser. Bad timing rejects the whole sidecar,
 * but a bad index is merely dropped.
 */
#include "tools/sidecar.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tools/cli.h"

#if ZELK_HAVE_NLOHMANN_JSON
#include <nlohmann/json.hpp>
#endif

namespace zelk::tool {
namespace {

constexpr int kSidecarVersion = 1;

// Both directions of the field order lookup use this table, so a name written from it also reads
// back.
constexpr std::pair<char, const char*> kFieldOrders[] = {
    {'p', "progressive"}, {'t', "top-first"}, {'b', "bottom-first"}, {'m', "mixed"}};


#if ZELK_HAVE_NLOHMANN_JSON
// "W:H" with both whole numbers.
bool ParseRatio(const std::string& text, char separator, int& a, int& b) {
  const size_t at = text.find(separator);
  if (at == std::string::npos) return false;
  const auto x = ParseCount(text.substr(0, at).c_str()), y = ParseCount(text.substr(at + 1).c_str());
  if (!x || !y) return false;
  // Both outputs are set only once both halves have parsed; a failure leaves them as they were.
  a = *x;
  b = *y;
  return true;
}
#endif

}  // namespace

#if ZELK_HAVE_NLOHMANN_JSON
// A namespace-scope const is local to its file by default; the extern declaration in the header
// gives this one external linkage.
const bool kReadsSidecars = true;
#else
const bool kReadsSidecars = false;
#endif

std::string SidecarPath(const std::string& stream_path) { return stream_path + ".json"; }

// The six fixed decimals ensure a decimal point, so stripping zeros cannot eat into the whole
// part: 7200000 becomes "7200000.000000", then "7200000.", then "7200000".
std::string MillisecondsText(double ms) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6f", ms);
  std::string out = text;
  out.erase(out.find_last_not_of('0') + 1);
  if (out.back() == '.') out.pop_back();
  return out;
}

const char* FieldOrderName(char interlace) {
  for (const auto& [tag, name] : kFieldOrders) {
    if (tag == interlace) return name;
  }
  // An unknown tag falls back to a name the parser accepts.
  return "progressive";
}

std::optional<char> FieldOrderNamed(const std::string& name) {
  for (const auto& [tag, n] : kFieldOrders) {
    if (name == n) return tag;
  }
  return std::nullopt;
}

// Each optional part brings its own leading comma, so either can be absent without breaking the
// JSON. The rate is kept as a fraction, such as "30000/1001", which loses nothing to rounding.
// `intra` may be null.
std::string SidecarJson(const Timing& t, size_t pictures, const IntraIndex* intra) {
  std::string json = "{\n  \"format\": \"zelk-sidecar\",\n  \"version\": " + std::to_string(kSidecarVersion) +
                     ",\n  \"frame_rate\": \"" + std::to_string(t.rate.numerator) + "/" +
                     std::to_string(t.rate.denominator) + "\",\n  \"sample_aspect\": \"" +
                     std::to_string(t.aspect_width) + ":" + std::to_string(t.aspect_height) +
                     "\",\n  \"field_order\": \"" + FieldOrderName(t.interlace) +
                     "\",\n  \"pictures\": " + std::to_string(pictures);
  if (!t.timestamps_ms.empty()) {
    json += ",\n  \"timestamps_ms\": [";
    for (size_t i = 0; i < t.timestamps_ms.size(); ++i) {
      if (i) json += ", ";
      json += MillisecondsText(t.timestamps_ms[i]);
    }
    json += "]";
  }
  if (intra) {
    json += ",\n  \"stream_bytes\": " + std::to_string(intra->stream_bytes) + ",\n  \"intra_pictures\": [";
    for (size_t i = 0; i < intra->pictures.size(); ++i) {
      json += (i ? ", [" : "[") + std::to_string(intra->pictures[i].first) + ", " +
              std::to_string(intra->pictures[i].second) + "]";
    }
    json += "]";
  }
  return json + "\n}\n";
}

std::optional<Sidecar> ParseSidecar(const std::string& text, std::string& error) {
#if ZELK_HAVE_NLOHMANN_JSON
  using nlohmann::json;
  // With exceptions off, malformed text comes back as a discarded value, which the next test turns
  // into an ordinary error.
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  if (doc.value("format", "") != "zelk-sidecar") {
    error = "no \"format\": \"zelk-sidecar\"";
    return std::nullopt;
  }
  // The type test comes first because the library compares numbers across types: 1.0 would equal
  // 1, yet is refused here.
  if (!doc.contains("version") || !doc["version"].is_number_integer() || doc["version"] != kSidecarVersion) {
    error = "not version " + std::to_string(kSidecarVersion);
    return std::nullopt;
  }
  // A missing field and one that is not a string both come back empty and leave the default in
  // `t`. So a frame_rate of 25 without quotes is ignored, while an unparsable string is an error.
  const auto text_field = [&doc](const char* name) {
    const auto it = doc.find(name);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Timing t;
  if (const std::string rate = text_field("frame_rate"); !rate.empty()) {
    const auto parsed = ParseFrameRate(rate.c_str());
    if (!parsed) {
      error = "bad frame_rate '" + rate + "'";
      return std::nullopt;
    }
    t.rate = *parsed;
  }
  if (const std::string aspect = text_field("sample_aspect"); !aspect.empty() &&
      !ParseRatio(aspect, ':', t.aspect_width, t.aspect_height)) {
    error = "bad sample_aspect '" + aspect + "'";
    return std::nullopt;
  }
  if (const std::string order = text_field("field_order"); !order.empty()) {
    const auto tag = FieldOrderNamed(order);
    if (!tag) {
      error = "bad field_order '" + order + "'";
      return std::nullopt;
    }
    t.interlace = *tag;
  }
  // Without this field the list stays empty and Timing::TimeMs works out times from the frame
  // rate.
  if (const auto it = doc.find("timestamps_ms"); it != doc.end()) {
    if (!it->is_array()) {
      error = "timestamps_ms is not an array";
      return std::nullopt;
    }
    for (const json& v : *it) {
      if (!v.is_number() || !std::isfinite(v.get<double>())) {
        error = "timestamps_ms holds something other than numbers";
        return std::nullopt;
      }
      t.timestamps_ms.push_back(v.get<double>());
    }
  }
  Sidecar sidecar{t, std::nullopt};
  // The index is a help, never needed: one that does not parse is left out.
  const auto bytes = doc.find("stream_bytes"), intra = doc.find("intra_pictures");
  if (bytes != doc.end() && bytes->is_number_unsigned() && intra != doc.end() && intra->is_array()) {
    IntraIndex index{bytes->get<uint64_t>(), {}};
    for (const json& e : *intra) {
      // The library stores parsed non-negative integers as unsigned, so this refuses negative and
      // fractional values before the conversions below.
      if (!e.is_array() || e.size() != 2 || !e[0].is_number_unsigned() || !e[1].is_number_unsigned()) break;
      index.pictures.emplace_back(e[0].get<size_t>(), e[1].get<size_t>());
    }
    // A bad entry ends the loop early and leaves the list short. With the second of three entries
    // bad, 1 differs from 3 and the whole index is dropped, never half used.
    if (index.pictures.size() == intra->size()) sidecar.intra = std::move(index);
  }
  return sidecar;
#else
  static_cast<void>(text);
  error = "this zelk was built without sidecar support (nlohmann-json was not found at build time)";
  return std::nullopt;
#endif
}

std::optional<std::vector<double>> ReadTimecodes(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string line;
  // Only the start of the line is compared, so a carriage return after the heading does no harm.
  if (!std::getline(in, line) || line.rfind("# timecode format v2", 0) != 0) {
    error = "not a timecode file of format v2 (no '# timecode format v2' line)";
    return std::nullopt;
  }
  std::vector<double> times;
  for (size_t number = 2; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    char* end = nullptr;
    const double t = std::strtod(line.c_str(), &end);
    // Rejects a line with no number, an infinite or NaN value, or trailing text. A carriage return
    // may follow the number, so files with CRLF line ends are read.
    if (end == line.c_str() || !std::isfinite(t) || (*end && *end != '\r')) {
      error = "line " + std::to_string(number) + " is not a time in milliseconds";
      return std::nullopt;
    }
    times.push_back(t);
  }
  return times;
}

std::optional<Sidecar> ReadSidecar(const char* command, const std::string& stream_path) {
  // Standard input has no file beside it; without this test the path tried would be "-.json".
  if (stream_path == "-") return std::nullopt;
  const std::string path = SidecarPath(stream_path);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Tested only after the file has opened, so streams without a sidecar cause no message. The
  // static flag limits the note to the first sidecar met.
  if (!kReadsSidecars) {
    static bool noted = false;
    if (!noted) {
      PrintError(command, path + ": not read: this zelk was built without sidecar support "
                                 "(nlohmann-json was not found at build time)");
    }
    noted = true;
    return std::nullopt;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string error;
  auto sidecar = ParseSidecar(text, error);
  if (!sidecar) PrintError(command, path + ": ignored: " + error);
  return sidecar;
}

}  // namespace zelk::tool
