// Fuzzes read_wav_input, the WAV reading of the WAV run, with arbitrary file
// contents. The bytes are written to one memory file per process, reopened
// by path as the run opens its file. A file that is read gives finite
// samples, no more of them than the file has bytes.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/wav_input.h"
#include "support/fuzz_check.h"

namespace {

// The memory file's path, e.g. "/proc/self/fd/3".
const std::string& file_with(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("wav-input-fuzz", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  size_t written = 0;
  while (written < size) {
    const ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
    FUZZ_CHECK(n > 0);
    written += static_cast<size_t>(n);
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto samples = rev::read_wav_input(file_with(data, size));
  if (!samples) {
    FUZZ_CHECK(!rev::describe(samples.error()).empty());
    return 0;
  }
  FUZZ_CHECK(samples->size() <= size);
  for (float s : *samples) FUZZ_CHECK(std::isfinite(s));
  return 0;
}
