#include "listen/diagnostic_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <string_view>
#include <utility>

namespace listen {

std::string default_log_path() {
  const char* base = std::getenv("TMPDIR");
  return fmt::format("{}/rev-adadazu-listen-{}-{}.log",
                     base != nullptr && *base != '\0' ? base : "/tmp", ::getuid(), ::getpid());
}

namespace {

// The default file sits in a shared folder under a name anyone can guess:
// it is created new, never through a link. A name that is taken (a leftover,
// or a file someone else placed there) is left alone for a fresh one beside
// it, which mkostemps creates new with mode 0600 as well; `name` becomes it.
int create_default_log(std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 || errno != EEXIST) return fd;
  constexpr std::string_view kSuffix = ".log";
  std::string other =
      name.substr(0, name.size() - kSuffix.size()) + "-XXXXXX" + std::string(kSuffix);
  const int other_fd = ::mkostemps(other.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC);
  name = std::move(other);
  return other_fd;
}

}  // namespace

std::expected<DiagnosticLog, std::string> DiagnosticLog::open(
    const std::optional<std::string>& path, const std::string& sidecar) {
  std::string name = path.value_or(default_log_path());
  const int fd = path ? ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                      : create_default_log(name);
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
