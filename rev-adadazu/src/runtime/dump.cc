/*
 * Saves an utterance's audio and a text record as a pair of files in a directory named by an
 * environment variable. open_dump_dir settles the directory; write_dump builds the two paths and
 * calls the two writers, which both create their file through create_dump_file. The writers return
 * only an enum, so the errno behind kFailed travels in the thread-local t_write_errno and must be
 * read before the next write on that thread fails.
 */
#include "runtime/dump.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "report/log.h"

namespace rev {
namespace {

// Makes `dir` with mode 0700 and its missing parents as the umask makes
// them; an existing directory is kept as it is. On failure, why.
std::optional<std::string> make_dump_dir(const std::filesystem::path& dir) {
  // The directory itself: "a/b/" and "a/b/." name a/b.
  std::filesystem::path leaf = dir;
  // For "a/b/" parent_path is "a/b", so without this loop create_directories would make the dump
  // directory itself with the umask's mode and the 0700 below would be lost. The has_relative_path
  // test ends the loop at "/", whose parent is itself.
  while (leaf.has_relative_path() && leaf.has_parent_path() &&
         (leaf.filename().empty() || leaf.filename() == ".")) {
    leaf = leaf.parent_path();
  }
  std::error_code ec;
  if (leaf.has_parent_path()) std::filesystem::create_directories(leaf.parent_path(), ec);
  if (ec) return ec.message();
  // EEXIST is let through because the name may already be a directory; the next check catches a
  // plain file there.
  if (::mkdir(leaf.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
  if (!std::filesystem::is_directory(dir, ec)) {
    // is_directory can return false without setting `ec`, as for a plain file, so a reason is
    // supplied.
    return ec ? ec.message() : std::string(std::strerror(ENOTDIR));
  }
  return std::nullopt;
}

// A new file at `path`, open for writing; -1 with errno set otherwise
// (EEXIST when the name is taken, by a link too).
int create_dump_file(const std::filesystem::path& path) {
  // O_EXCL makes the check for an existing name and the creation one step. O_CLOEXEC keeps the
  // descriptor out of programs this process executes.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// What a failed create_dump_file means.
DumpWrite create_failure() {
  // Reads errno, so it must be called straight after the failed open.
  return errno == EEXIST ? DumpWrite::kNameTaken : DumpWrite::kFailed;
}

// The reason of the last failed write on this thread.
thread_local int t_write_errno = 0;

DumpWrite failed() {
  // EIO stands in when errno is 0, as a short write may leave it, so that the reported reason is
  // never "Success".
  t_write_errno = errno != 0 ? errno : EIO;
  return DumpWrite::kFailed;
}

void log_if_taken(const std::filesystem::path& path, DumpWrite result) {
  if (result == DumpWrite::kNameTaken) logf("dump file {} already exists, skipped", path.string());
}

}  // namespace

bool dump_requested() { return std::getenv(kDumpEnv) != nullptr; }

std::optional<std::filesystem::path> open_dump_dir() {
  const char* value = std::getenv(kDumpEnv);
  if (value == nullptr) return std::nullopt;
  std::filesystem::path dir(value);
  // An empty path is the working directory, which exists.
  if (!dir.empty()) {
    if (const std::optional<std::string> why = make_dump_dir(dir)) {
      logf("dump dir {} cannot be created: {}", dir.string(), *why);
      return std::nullopt;
    }
  }
  // Creating files in a directory takes both write and search permission. The empty path is
  // replaced by "." because access fails on an empty string.
  if (::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0) {
    logf("dump dir {} cannot be written: {}", dir.string(), std::strerror(errno));
    return std::nullopt;
  }
  logf("dumping utterances to {}", dir.string());
  return dir;
}

std::string dump_base_name(uint32_t utterance) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // Utterance 7 at second 1000 gives "1000-0007"; 12345 keeps all five digits. The same number
  // twice within one second gives the same name, and the later dump is then skipped as taken.
  return fmt::format("{}-{:04}", seconds > 0 ? seconds : 0, utterance);
}

std::string dump_text(const DumpRecord& r) {
  return fmt::format("utterance {}\nlanguage {}\nvoiced {}ms / total {}ms\nraw: {}\n{}\n",
                     r.utterance, r.language, r.voiced_ms, r.total_ms, r.raw, r.outcome);
}

int16_t dump_pcm_value(float sample) {
  // NaN compares false with both bounds, so it would pass the clamp and reach an integer cast that
  // is undefined for it.
  if (std::isnan(sample)) return 0;
  const float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
  // 0.5 gives 16383.5 and so 16383; -1 gives -32767, so -32768 never occurs.
  return static_cast<int16_t>(clamped * 32767.0f);
}

DumpWrite write_dump_wav(const std::filesystem::path& path, std::span<const float> samples) {
  const int fd = create_dump_file(path);
  if (fd < 0) return create_failure() == DumpWrite::kFailed ? failed() : DumpWrite::kNameTaken;
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // SF_FALSE leaves the descriptor with this function, which closes it below whether or not the
  // open succeeded.
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  bool written = false;
  if (file != nullptr) {
    std::vector<int16_t> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) pcm[i] = dump_pcm_value(samples[i]);
    const sf_count_t wanted = static_cast<sf_count_t>(pcm.size());
    written = sf_write_short(file, pcm.data(), wanted) == wanted;
    // sf_close finishes the file, so its result counts too. It stands left of && so that it runs
    // even after a short write; the close below is ordered likewise.
    written = sf_close(file) == 0 && written;
  }
  written = ::close(fd) == 0 && written;
  return written ? DumpWrite::kWritten : failed();
}

DumpWrite write_dump_text(const std::filesystem::path& path, std::string_view text) {
  const int fd = create_dump_file(path);
  if (fd < 0) return create_failure() == DumpWrite::kFailed ? failed() : DumpWrite::kNameTaken;
  bool written = true;
  while (written && !text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      written = false;
    }
  }
  written = ::close(fd) == 0 && written;
  return written ? DumpWrite::kWritten : failed();
}

std::optional<std::string> write_dump(const std::filesystem::path& dir, std::string_view base,
                                      std::span<const float> samples, const DumpRecord& record) {
  std::optional<std::string> why;
  // Must run right after each writer, before a second failure can overwrite t_write_errno. Only
  // the first reason is kept.
  const auto note = [&](const std::filesystem::path& path, DumpWrite result) {
    log_if_taken(path, result);
    if (result == DumpWrite::kFailed && !why) why = path.string() + ": " + std::strerror(t_write_errno);
  };
  const std::filesystem::path wav = dir / (std::string(base) + ".wav");
  note(wav, write_dump_wav(wav, samples));
  const std::filesystem::path txt = dir / (std::string(base) + ".txt");
  note(txt, write_dump_text(txt, dump_text(record)));
  return why;
}

std::optional<std::string> write_dump(const std::filesystem::path& dir,
                                      std::span<const float> samples, const DumpRecord& record) {
  // The name is made once, so both files share it even if the second changes between the writes.
  return write_dump(dir, dump_base_name(record.utterance), samples, record);
}

}  // namespace rev
