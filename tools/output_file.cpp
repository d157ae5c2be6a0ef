#include "tools/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "tools/cli.h"

namespace zelk::tool {
namespace {

// Temporaries that exist right now, for the signal handler. A process holds
// one or two at a time (one per output being written); the handler may only
// read plain memory and call async-signal-safe functions, hence a fixed
// array of atomic pointers rather than a container.
constexpr int kTemporarySlots = 64;
std::atomic<const char*> g_temporaries[kTemporarySlots];

// SIGPIPE too: a pipe closed on standard output must not leave behind the
// temporary of another output (--timestamps, --report).
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Set once an OutputFile on standard output has reported its error, so that
// closing standard output at the end does not report it again.
std::atomic<bool> g_standard_output_reported{false};

extern "C" void RemoveTemporariesAndRaise(int signal_number) {
  for (std::atomic<const char*>& slot : g_temporaries) {
    if (const char* path = slot.load()) unlink(path);
  }
  // The handler was reset to the default (SA_RESETHAND) and the signal is
  // not blocked (SA_NODEFER): raising it again ends the process as the
  // signal would have, with the status a shell reports for it.
  raise(signal_number);
}

void InstallCleanupHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int s : kCleanupSignals) {
      struct sigaction old;
      if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // nohup
      struct sigaction action {};
      action.sa_handler = RemoveTemporariesAndRaise;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND | SA_NODEFER;
      sigaction(s, &action, nullptr);
    }
  });
}

int RegisterTemporary(const char* path) {
  for (int i = 0; i < kTemporarySlots; ++i) {
    const char* empty = nullptr;
    if (g_temporaries[i].compare_exchange_strong(empty, path)) return i;
  }
  return -1;  // more at once than any command makes: left to the error paths
}

void UnregisterTemporary(int slot) {
  if (slot >= 0) g_temporaries[slot].store(nullptr);
}

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

std::optional<FileId> InputId(const std::string& path) {
  struct stat info;
  const int result = path == "-" ? fstat(STDIN_FILENO, &info) : stat(path.c_str(), &info);
  if (result != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

std::string OutputFile::name() const { return path_ == "-" ? "standard output" : path_; }

bool OutputFile::Open(const std::string& path) {
  path_ = path;
  failed_ = false;
  renamed_ = false;
  struct stat target;
  const bool exists = path == "-" ? fstat(STDOUT_FILENO, &target) == 0
                                  : stat(path.c_str(), &target) == 0;
  if (exists) {
    for (const FileId& input : context_.inputs) {
      if (input == FileId{target.st_dev, target.st_ino}) {
        return Fail("is also an input; writing it would destroy that input");
      }
    }
  }
  if (path == "-") {
    file_ = stdout;
    owned_ = false;
    return true;
  }
  struct stat link;
  const bool is_link = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (exists && S_ISDIR(target.st_mode)) return Fail(Reason(EISDIR));
  if (is_link || (exists && !S_ISREG(target.st_mode))) return OpenInPlace();
  // A file its owner made read-only stays refused, as writing it in place was.
  if (exists && access(path.c_str(), W_OK) != 0) return Fail(Reason(errno));
  if (exists) return OpenTemporary(target.st_mode & 07777);
  const mode_t mask = umask(0);
  umask(mask);
  return OpenTemporary(0666 & ~mask);
}

bool OutputFile::OpenTemporary(mode_t mode) {
  temp_ = path_ + ".partXXXXXX";
  InstallCleanupHandlers();
  // No cleanup signal may come between the file's creation and its
  // registration, or it would stay behind.
  sigset_t cleanup, previous;
  sigemptyset(&cleanup);
  for (int s : kCleanupSignals) sigaddset(&cleanup, s);
  pthread_sigmask(SIG_BLOCK, &cleanup, &previous);
  const int fd = mkstemp(temp_.data());
  const int error = errno;
  if (fd >= 0) slot_ = RegisterTemporary(temp_.c_str());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    temp_.clear();
    return Fail(Reason(error));
  }
  // mkstemp makes the file private; the finished file gets the mode the
  // target had, or the usual one for a new file.
  fchmod(fd, mode);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    const int error = errno;
    close(fd);
    Discard();
    return Fail(Reason(error));
  }
  owned_ = true;
  return true;
}

bool OutputFile::OpenInPlace() {
  file_ = std::fopen(path_.c_str(), "wb");
  if (!file_) return Fail(Reason(errno));
  owned_ = true;
  return true;
}

bool OutputFile::Fail(const std::string& reason) {
  if (!failed_) PrintError(context_.command, name() + ": " + reason);
  if (path_ == "-") g_standard_output_reported = true;
  failed_ = true;
  return false;
}

bool OutputFile::Write(std::span<const uint8_t> bytes) {
  if (failed_) return false;
  if (bytes.empty()) return true;  // an empty span may hold no pointer fwrite can take
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return Fail(Reason(errno));
  return true;
}

bool OutputFile::Write(std::string_view text) {
  return Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool OutputFile::Commit() {
  if (!file_) return !failed_;
  errno = 0;
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  const int flush_error = errno;
  const bool closed = !owned_ || std::fclose(file_) == 0;
  const int close_error = errno;
  file_ = nullptr;
  if (!flushed || !closed) {
    const int error = !flushed ? flush_error : close_error;
    Fail(error ? Reason(error) : "write error");
    Discard();
    return false;
  }
  if (failed_) {
    Discard();
    return false;
  }
  if (!temp_.empty()) {
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
      Fail(Reason(errno));
      Discard();
      return false;
    }
    UnregisterTemporary(slot_);
    slot_ = -1;
    temp_.clear();
    renamed_ = true;
  }
  return true;
}

void OutputFile::Discard() {
  if (file_ && owned_) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    UnregisterTemporary(slot_);
    slot_ = -1;
    temp_.clear();
  }
}

bool CloseStandardOutput(const char* command) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
  const int error = errno;
  if (flushed && std::fclose(stdout) == 0) return true;
  if (g_standard_output_reported) return false;
  const int reason = flushed ? errno : error;
  PrintError(command, "standard output: " + (reason ? Reason(reason) : std::string("write error")));
  return false;
}

}  // namespace zelk::tool
