// The file that keeps the sidecar's diagnostic lines of one session.
#ifndef REV_ADADAZU_LISTEN_LISTEN_DIAGNOSTIC_LOG_H_
#define REV_ADADAZU_LISTEN_LISTEN_DIAGNOSTIC_LOG_H_

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace listen {

// The sidecar's diagnostic lines of one session, in a file. Without a path
// of the user's, every client process writes its own file,
// default_log_path(), so sessions running at the same time keep theirs; it
// is private to the user (mode 0600) and always a new file.
class DiagnosticLog {
 public:
  // Opens (and empties) `path`; without one, creates default_log_path(), or,
  // when something is at that name already (left untouched), a new file
  // "<that path without .log>-XXXXXX.log" beside it. path() says which.
  // Then writes a header line naming this process, the time and `sidecar`.
  static std::expected<DiagnosticLog, std::string> open(const std::optional<std::string>& path,
                                                        const std::string& sidecar);

  DiagnosticLog(DiagnosticLog&& other) noexcept;
  DiagnosticLog& operator=(DiagnosticLog&&) = delete;
  ~DiagnosticLog();

  const std::string& path() const { return path_; }
  // Writes and flushes one line.
  void write(std::string_view line);

 private:
  DiagnosticLog(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}

  std::FILE* file_ = nullptr;
  std::string path_;
};

// "$TMPDIR/rev-adadazu-listen-<uid>-<pid>.log" ("/tmp" without TMPDIR).
std::string default_log_path();

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_DIAGNOSTIC_LOG_H_
