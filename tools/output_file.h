// Where a command's output goes, for every command of the program.
//
// A regular file, or a path that names nothing yet, is written under a
// temporary name beside it and renamed over it only once complete, so a
// failed or interrupted run never leaves a partial file under the target's
// name: every error path removes the temporary, and so do SIGINT, SIGTERM,
// SIGHUP and SIGPIPE. Anything else is written in place: standard output, a
// device, a FIFO or a socket, and a symlink is written through, since
// renaming over those would replace what the name stands for. An output
// that is one of the command's inputs is refused before anything is written.
#ifndef ZELK_TOOLS_OUTPUT_FILE_H_
#define ZELK_TOOLS_OUTPUT_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::tool {

// A file as the file system knows it, symlinks followed.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// The file `path` names ("-": standard input); nullopt when there is none.
std::optional<FileId> InputId(const std::string& path);

// What every output of one command shares: the command's name for messages
// and the inputs no output may overwrite.
struct OutputContext {
  const char* command;
  std::vector<FileId> inputs;
};

class OutputFile {
 public:
  explicit OutputFile(const OutputContext& context) : context_(context) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Discard(); }

  // Opens `path` ("-": standard output); false after printing why.
  bool Open(const std::string& path);
  // Each false after printing the first error; later writes do nothing.
  bool Write(std::span<const uint8_t> bytes);
  bool Write(std::string_view text);
  // Marks the output failed when `file()` was written by other code that
  // found an error; prints `reason` once.
  bool Fail(const std::string& reason);
  // Flushes, checks and closes, then renames a temporary into place; false
  // after printing the error (the temporary is removed then).
  bool Commit();
  // Drops an unfinished output: a temporary is removed; what was written in
  // place stays, since it cannot be taken back.
  void Discard();

  // For writers that take a FILE* (libpng); errors they cause show in
  // ferror() and are caught by Commit().
  std::FILE* file() const { return file_; }
  bool ok() const { return !failed_; }
  // The output was a regular file (or a new one) and is now complete under
  // its name; false for what was written in place.
  bool renamed() const { return renamed_; }
  const OutputContext& context() const { return context_; }
  // The name errors use: the path, or "standard output".
  std::string name() const;

 private:
  bool OpenTemporary(mode_t mode);
  bool OpenInPlace();

  const OutputContext& context_;
  std::string path_;
  std::string temp_;  // empty when written in place
  std::FILE* file_ = nullptr;
  bool owned_ = false;  // file_ is closed here (not standard output)
  bool failed_ = false;
  bool renamed_ = false;
  int slot_ = -1;  // place in the list the signal handler removes
};

// Flushes and closes standard output for a command that printed to it; false
// after printing "zelk COMMAND: standard output: REASON".
bool CloseStandardOutput(const char* command);

}  // namespace zelk::tool

#endif  // ZELK_TOOLS_OUTPUT_FILE_H_
