#include "runtime/wav_input.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace rev {

namespace {

struct CloseSndfile {
  void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, CloseSndfile>;

struct CloseFd {
  void operator()(const int* fd) const noexcept { ::close(*fd); }
};

constexpr sf_count_t kBlock = 65536;

enum class SampleForm { kShort, kFloat };

// How the file's samples are read, or nothing for encodings that are not
// plain PCM or IEEE float.
std::optional<SampleForm> sample_form(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
      return SampleForm::kShort;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
      return SampleForm::kFloat;
    default:
      return std::nullopt;
  }
}

std::vector<float> read_shorts(SNDFILE* file) {
  std::vector<float> samples;
  std::vector<int16_t> block(kBlock);
  for (;;) {
    const sf_count_t n = sf_read_short(file, block.data(), kBlock);
    if (n <= 0) break;
    for (sf_count_t i = 0; i < n; ++i) samples.push_back(block[i] / 32768.0f);
  }
  return samples;
}

std::vector<float> read_floats(SNDFILE* file) {
  std::vector<float> samples;
  std::vector<float> block(kBlock);
  for (;;) {
    const sf_count_t n = sf_read_float(file, block.data(), kBlock);
    if (n <= 0) break;
    // Infinities and NaN become silence: one such sample would poison the
    // gain control and the noise floor for the rest of the run.
    for (sf_count_t i = 0; i < n; ++i) {
      samples.push_back(std::isfinite(block[i]) ? block[i] : 0.0f);
    }
  }
  return samples;
}

WavInputError cannot_open(std::string detail) {
  return {WavInputError::Kind::kCannotOpen, std::move(detail)};
}

}  // namespace

std::string describe(const WavInputError& error) {
  if (error.kind == WavInputError::Kind::kNotSixteenMono) return "wav must be 16kHz mono";
  return "cannot open wav: " + error.detail;
}

std::expected<std::vector<float>, WavInputError> read_wav_input(const std::string& path) {
  // Opened here so that an unreadable path is told with the system's text.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(cannot_open(std::strerror(errno)));
  const std::unique_ptr<const int, CloseFd> fd_holder(&fd);
  SF_INFO info{};
  // Declared after the descriptor's holder, so closed before it.
  SndfilePtr file(sf_open_fd(fd, SFM_READ, &info, /*close_desc=*/SF_FALSE));
  if (!file) return std::unexpected(cannot_open(sf_strerror(nullptr)));
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
    return std::unexpected(cannot_open("not a RIFF/WAVE file"));
  }
  const auto form = sample_form(info.format);
  if (!form) return std::unexpected(cannot_open("unsupported sample encoding"));
  if (info.samplerate != 16000 || info.channels != 1) {
    return std::unexpected(WavInputError{WavInputError::Kind::kNotSixteenMono, {}});
  }
  return *form == SampleForm::kShort ? read_shorts(file.get()) : read_floats(file.get());
}

}  // namespace rev
