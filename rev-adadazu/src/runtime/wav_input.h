#ifndef REV_RUNTIME_WAV_INPUT_H_
#define REV_RUNTIME_WAV_INPUT_H_

#include <expected>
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

// The samples of a 16 kHz mono RIFF/WAVE file (integer PCM, IEEE float or
// the extensible form) as full-scale floats: 16-bit (and 8-bit) integers
// divided by 32768, 24- and 32-bit integers scaled by their own full scale,
// floats unchanged except that infinities and NaN become 0. An incomplete
// last sample of a truncated file is skipped.
std::expected<std::vector<float>, WavInputError> read_wav_input(const std::string& path);

}  // namespace rev

#endif  // REV_RUNTIME_WAV_INPUT_H_
