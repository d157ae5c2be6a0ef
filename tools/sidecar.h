// The sidecar: a small JSON file beside a stream file, NAME.zelk.json for
// NAME.zelk, that keeps what the stream cannot hold (see Timing): written by
// zelk encode, read by zelk decode and zelk info. Reading needs
// nlohmann-json at build time; writing is plain formatting.
#ifndef ZELK_TOOLS_SIDECAR_H_
#define ZELK_TOOLS_SIDECAR_H_

#include <optional>
#include <string>

#include "tools/picture_writers.h"

namespace zelk::tool {

// Whether this build reads sidecars.
extern const bool kReadsSidecars;

// The sidecar's path for a stream file's path.
std::string SidecarPath(const std::string& stream_path);

// The sidecar's text for a stream of `pictures` pictures.
std::string SidecarJson(const Timing& timing, size_t pictures);

// Parses a sidecar; nullopt with `error` set when it is not one.
std::optional<Timing> ParseSidecar(const std::string& text, std::string& error);

// The timing of the stream file `stream_path` from its sidecar, nullopt
// when it has none ("-" has none). A sidecar that cannot be read is noted
// on standard error (once per run when the build cannot read any) and
// otherwise ignored.
std::optional<Timing> ReadSidecar(const char* command, const std::string& stream_path);

// The times of an mkvmerge timecode file of format v2 ("# timecode format
// v2", then one time in milliseconds per line); nullopt with `error` set.
std::optional<std::vector<double>> ReadTimecodes(const std::string& path, std::string& error);

// Names of the Y4M field orders in the sidecar.
const char* FieldOrderName(char interlace);  // "progressive", "top-first", "bottom-first", "mixed"
std::optional<char> FieldOrderNamed(const std::string& name);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_SIDECAR_H_
