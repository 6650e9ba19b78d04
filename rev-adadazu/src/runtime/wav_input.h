// A WAV file read as the offline run's input, 16 kHz mono samples.
#ifndef REV_RUNTIME_WAV_INPUT_H_
#define REV_RUNTIME_WAV_INPUT_H_

#include <sndfile.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace rev {

// Why a WAV file cannot be transcribed.
struct WavInputError {
  enum class Kind {
    kCannotOpen,     // unreadable path, or not a RIFF/WAVE file the reader can parse
    kNotSixteenMono, // a WAV file, but not 16 kHz mono
  };
  Kind kind = Kind::kCannotOpen;
  std::string detail;  // kCannotOpen: the system's or the reader's description
};

// The diagnostic line for the error: "cannot open wav: {detail}" or
// "wav must be 16kHz mono".
std::string describe(const WavInputError& error);

// An open 16 kHz mono RIFF/WAVE file whose samples are read a block at a
// time, so a long file never sits in memory whole. Move-only; closes the
// file when it goes.
class WavInput {
 public:
  // Opens the file and checks it as read_wav_input does.
  static std::expected<WavInput, WavInputError> open(const std::string& path);

  WavInput(WavInput&& other) noexcept;
  WavInput& operator=(WavInput&&) = delete;
  WavInput(const WavInput&) = delete;
  WavInput& operator=(const WavInput&) = delete;
  ~WavInput();

  // Fills `out` from its start with the next samples, converted as
  // read_wav_input converts them, and returns how many it wrote. Fewer
  // than out.size() only at the end of the samples (or when reading fails
  // there); 0 from then on.
  size_t read(std::span<float> out);

 private:
  WavInput(int fd, SNDFILE* file, bool shorts) : fd_(fd), file_(file), shorts_(shorts) {}

  int fd_;
  SNDFILE* file_;
  bool shorts_;  // 8- and 16-bit integers, read as 16-bit values
  std::vector<short> block_;
};

// The samples of a 16 kHz mono RIFF/WAVE file (integer PCM, IEEE float or
// the extensible form) as full-scale floats: 16-bit (and 8-bit) integers
// divided by 32768, 24- and 32-bit integers scaled by their own full scale,
// floats unchanged except that infinities and NaN become 0. An incomplete
// last sample of a truncated file is skipped.
std::expected<std::vector<float>, WavInputError> read_wav_input(const std::string& path);

}  // namespace rev

#endif  // REV_RUNTIME_WAV_INPUT_H_
