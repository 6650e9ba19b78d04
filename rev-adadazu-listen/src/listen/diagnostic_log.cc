/*
 * Keeps diagnostic lines in a text file that is emptied when opened. open() picks the path, opens
 * a descriptor, wraps it in a stdio stream and writes the header through the same write() that
 * later lines use. The stream belongs to one DiagnosticLog at a time and is closed with it.
 */
#include "listen/diagnostic_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <utility>

namespace listen {

std::string default_log_path() {
  const char* base = std::getenv("TMPDIR");
  return fmt::format("{}/rev-adadazu-listen-{}-{}.log",
                     base != nullptr && *base != '\0' ? base : "/tmp", ::getuid(), ::getpid());
}

std::expected<DiagnosticLog, std::string> DiagnosticLog::open(
    const std::optional<std::string>& path, const std::string& sidecar) {
  // The default file sits in a shared folder: never follow a link there.
  const std::string name = path.value_or(default_log_path());
  // O_CLOEXEC keeps programs started later from inheriting the file. A file created at the default
  // path is private to its owner (0600).
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (path ? 0 : O_NOFOLLOW);
  const int fd = ::open(name.c_str(), flags, path ? 0644 : 0600);
  if (fd < 0) return std::unexpected("cannot write " + name + ": " + std::strerror(errno));
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    return std::unexpected("cannot write " + name + ": " + std::strerror(errno));
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S %z", &local);
  DiagnosticLog log(file, name);
  log.write(fmt::format("# rev-adadazu-listen, process {}, {}: diagnostic lines of {}", ::getpid(),
                        stamp, sidecar));
  return log;
}

// Leaves the other log with a null stream, so its destructor closes nothing; write() must not be
// called on it afterwards.
DiagnosticLog::DiagnosticLog(DiagnosticLog&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

DiagnosticLog::~DiagnosticLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void DiagnosticLog::write(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace listen
