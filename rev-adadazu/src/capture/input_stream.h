// What an audio layer's open gives: a running stream, or why none opened.
#ifndef REV_CAPTURE_INPUT_STREAM_H_
#define REV_CAPTURE_INPUT_STREAM_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "ipc/messages.h"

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

// Why a stream did not open: the text (for the log, and for the host when
// it was the thread's first open) and the code the host is given then,
// decided where the failure happens.
struct OpenError {
  stt::ErrorCode code = stt::ErrorCode::kMicUnavailable;
  std::string message;
};

using OpenResult = std::expected<OpenStream, OpenError>;

// The name a stream opens under when the device's name cannot be read.
inline constexpr char kFallbackDeviceName[] = "기본 마이크";

}  // namespace rev

#endif  // REV_CAPTURE_INPUT_STREAM_H_
