#ifndef REV_CAPTURE_INPUT_STREAM_H_
#define REV_CAPTURE_INPUT_STREAM_H_

#include <cstdint>
#include <memory>
#include <string>

namespace rev {

// A running capture stream. Dropping it stops capture; its callbacks have
// finished and are released when the destructor returns.
class InputStream {
 public:
  virtual ~InputStream() = default;
};

// The result of a successful open.
struct OpenStream {
  std::string name;                     // as the audio layer reports it, or "기본 마이크"
  std::unique_ptr<InputStream> stream;  // capture stops when this goes
  uint32_t sample_rate = 0;             // the device's own rate, in Hz
};

// The name a stream opens under when the device's name cannot be read.
inline constexpr char kFallbackDeviceName[] = "기본 마이크";

}  // namespace rev

#endif  // REV_CAPTURE_INPUT_STREAM_H_
