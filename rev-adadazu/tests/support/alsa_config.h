// Test PCMs for real libasound: a private directory holding an ALSA
// configuration file that replaces the machine's own (ALSA_CONFIG_PATH).
#ifndef REV_TESTS_SUPPORT_ALSA_CONFIG_H_
#define REV_TESTS_SUPPORT_ALSA_CONFIG_H_

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace rev::testing {

// A fresh directory under the temporary directory, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/rev-test-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::perror("mkdtemp"), std::abort();
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Replaces the file's contents in one step (write aside, then rename), so a
// reader never sees half a file and libasound, which notices a changed
// configuration by its inode and time stamp, always sees the change.
inline void write_file_atomically(const std::string& path, std::string_view text) {
  const std::string aside = path + ".new";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  if (std::rename(aside.c_str(), path.c_str()) != 0) std::perror("rename"), std::abort();
}

// An ALSA configuration file in its own directory. In-process users call
// use() so libasound reads this file instead of the system's; child
// processes get env() in their environment.
class AlsaConfig {
 public:
  explicit AlsaConfig(std::string_view text = {}) : path_(dir_.file("asound.conf")) {
    write(text);
  }

  // Rewrites the whole configuration.
  void write(std::string_view text) { write_file_atomically(path_, text); }

  // Points this process's libasound at the file.
  void use() const { ::setenv("ALSA_CONFIG_PATH", path_.c_str(), 1); }

  const std::string& path() const { return path_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_ALSA_CONFIG_H_
