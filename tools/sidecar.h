// The sidecar: a small JSON file beside a stream file, NAME.zelk.json for
// NAME.zelk, that keeps what the stream cannot hold (see Timing): written by
// zelk encode, read by zelk decode and zelk info. Reading needs
// nlohmann-json at build time; writing is plain formatting.
#ifndef ZELK_TOOLS_SIDECAR_H_
#define ZELK_TOOLS_SIDECAR_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/picture_writers.h"

namespace zelk::tool {

// Where the intra pictures of the stream file lie, so that decoding can
// start at one without a pass over the stream before it; `stream_bytes`
// tells whether the stream is still the one the index was made for.
struct IntraIndex {
  uint64_t stream_bytes = 0;
  std::vector<std::pair<size_t, size_t>> pictures;  // (picture index, byte offset), in order
};

struct Sidecar {
  Timing timing;
  std::optional<IntraIndex> intra;
};

// Whether this build reads sidecars.
extern const bool kReadsSidecars;

// The sidecar's path for a stream file's path.
std::string SidecarPath(const std::string& stream_path);

// A time in milliseconds as timecode files and the sidecar write it: fixed
// point, to the nanosecond, without trailing zeros ("33.366667", "7200000").
std::string MillisecondsText(double ms);

// The sidecar's text for a stream of `pictures` pictures.
std::string SidecarJson(const Timing& timing, size_t pictures, const IntraIndex* intra);

// Parses a sidecar; nullopt with `error` set when it is not one.
std::optional<Sidecar> ParseSidecar(const std::string& text, std::string& error);

// The timing of the stream file `stream_path` from its sidecar, nullopt
// when it has none ("-" has none). A sidecar that cannot be read is noted
// on standard error (once per run when the build cannot read any) and
// otherwise ignored.
std::optional<Sidecar> ReadSidecar(const char* command, const std::string& stream_path);

// The times of an mkvmerge timecode file of format v2 ("# timecode format
// v2", then one time in milliseconds per line); nullopt with `error` set.
std::optional<std::vector<double>> ReadTimecodes(const std::string& path, std::string& error);

// Names of the Y4M field orders in the sidecar.
const char* FieldOrderName(char interlace);  // "progressive", "top-first", "bottom-first", "mixed"
std::optional<char> FieldOrderNamed(const std::string& name);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_SIDECAR_H_
