// Interleaved capture samples of each format to mono floats.
#ifndef REV_CAPTURE_DOWNMIX_H_
#define REV_CAPTURE_DOWNMIX_H_

#include <cstdint>
#include <span>
#include <vector>

namespace rev {

// One sample of each capture format as a float in full-scale units: floats
// unchanged except that infinities and NaN become 0 (one such sample would
// poison the gain control and the noise floor for good), signed 16-bit
// x 2^-15, signed 32-bit x 2^-31, unsigned 16-bit (value - 32768) x 2^-15.
float sample_to_float(float v);
float sample_to_float(int32_t v);
float sample_to_float(int16_t v);
float sample_to_float(uint16_t v);

// Mono from an interleaved buffer: each frame of max(channels, 1) samples
// (a short last frame included) becomes the sum of its converted samples,
// added left to right in float, divided by the number of samples in it.
// T is float, int32_t, int16_t or uint16_t.
template <typename T>
std::vector<float> downmix(std::span<const T> interleaved, unsigned channels);

extern template std::vector<float> downmix(std::span<const float>, unsigned);
extern template std::vector<float> downmix(std::span<const int32_t>, unsigned);
extern template std::vector<float> downmix(std::span<const int16_t>, unsigned);
extern template std::vector<float> downmix(std::span<const uint16_t>, unsigned);

}  // namespace rev

#endif  // REV_CAPTURE_DOWNMIX_H_
