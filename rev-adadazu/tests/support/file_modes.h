// File modes as a user's umask leaves them, and the files another user plants
// where a program is about to write.
#ifndef REV_TESTS_SUPPORT_FILE_MODES_H_
#define REV_TESTS_SUPPORT_FILE_MODES_H_

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace rev::testing {

// Sets the process's umask (children started meanwhile inherit it) and puts
// the old one back at the end of the scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// The permission bits of `path` itself (a link is not followed).
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

// A directory anyone may create files in, as /tmp is (sticky, 01777).
inline void make_shared_dir(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 01777);
}

// A regular file holding `text`, with exactly `mode`.
inline void plant_file(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_FILE_MODES_H_
