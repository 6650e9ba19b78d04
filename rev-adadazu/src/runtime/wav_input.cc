/*
 * Opens WAV files, refuses those that cannot be transcribed and delivers samples as floats.
 * WavInput::open checks the container, the encoding and then rate and channels, and fixes which of
 * two conversions read() uses from then on. The object owns both the file descriptor and the
 * libsndfile handle. read_wav_input drains such an object through read() until it gives 0.
 */
#include "runtime/wav_input.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace rev {

namespace {

// Upper bound for one library read, and so for the size of block_, however large the caller's span
// is.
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

WavInputError cannot_open(std::string detail) {
  return {WavInputError::Kind::kCannotOpen, std::move(detail)};
}

}  // namespace

std::string describe(const WavInputError& error) {
  if (error.kind == WavInputError::Kind::kNotSixteenMono) return "wav must be 16kHz mono";
  return "cannot open wav: " + error.detail;
}

std::expected<WavInput, WavInputError> WavInput::open(const std::string& path) {
  // Opened here so that an unreadable path is told with the system's text.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(cannot_open(std::strerror(errno)));
  SF_INFO info{};
  // With SF_FALSE the library leaves the descriptor open, so closing it stays with this code, on
  // refusal and in the destructor alike.
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, /*close_desc=*/SF_FALSE);
  const auto refuse = [&](WavInputError error) {
    if (file != nullptr) sf_close(file);
    ::close(fd);
    return std::unexpected(std::move(error));
  };
  // No handle exists after a failed open; a null argument makes sf_strerror describe that last
  // failure.
  if (file == nullptr) return refuse(cannot_open(sf_strerror(nullptr)));
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
    return refuse(cannot_open("not a RIFF/WAVE file"));
  }
  const auto form = sample_form(info.format);
  if (!form) return refuse(cannot_open("unsupported sample encoding"));
  // Checked after the encoding, so a stereo file in an unsupported encoding is reported as
  // unopenable, not as the wrong format.
  if (info.samplerate != 16000 || info.channels != 1) {
    return refuse(WavInputError{WavInputError::Kind::kNotSixteenMono, {}});
  }
  return WavInput(fd, file, *form == SampleForm::kShort);
}

// The source is left with -1 and null, so its destructor closes nothing and its read() returns 0.
WavInput::WavInput(WavInput&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      file_(std::exchange(other.file_, nullptr)),
      shorts_(other.shorts_),
      block_(std::move(other.block_)) {}

WavInput::~WavInput() {
  if (file_ != nullptr) sf_close(file_);
  if (fd_ >= 0) ::close(fd_);
}

size_t WavInput::read(std::span<float> out) {
  size_t done = 0;
  while (done < out.size() && file_ != nullptr) {
    // The library counts items, not frames; with one channel the two are the same.
    const auto want = static_cast<sf_count_t>(std::min<size_t>(out.size() - done, kBlock));
    sf_count_t n = 0;
    if (shorts_) {
      block_.resize(static_cast<size_t>(want));
      n = sf_read_short(file_, block_.data(), want);
      // Dividing by 32768 maps -32768 to exactly -1.0 and 16384 to 0.5, while the largest value,
      // 32767, stays just below 1.0.
      for (sf_count_t i = 0; i < n; ++i) out[done + i] = block_[i] / 32768.0f;
    } else {
      n = sf_read_float(file_, out.data() + done, want);
      // Infinities and NaN become silence: one such sample would poison the
      // gain control and the noise floor for the rest of the run.
      for (sf_count_t i = 0; i < n; ++i) {
        if (!std::isfinite(out[done + i])) out[done + i] = 0.0f;
      }
    }
    // A short read does not end the loop, only one that gives nothing; this also keeps a read
    // error from looping forever.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::expected<std::vector<float>, WavInputError> read_wav_input(const std::string& path) {
  auto input = WavInput::open(path);
  if (!input) return std::unexpected(std::move(input.error()));
  std::vector<float> samples;
  std::vector<float> block(kBlock);
  // The last block may be partly filled, so only its first n samples are appended; the rest is
  // left over from earlier reads.
  for (size_t n; (n = input->read(block)) > 0;) {
    samples.insert(samples.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(n));
  }
  return samples;
}

}  // namespace rev
