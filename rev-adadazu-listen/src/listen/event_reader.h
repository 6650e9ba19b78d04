// Reading the sidecar's stdout: lines split from the byte stream, and events parsed from them.
#ifndef REV_ADADAZU_LISTEN_LISTEN_EVENT_READER_H_
#define REV_ADADAZU_LISTEN_LISTEN_EVENT_READER_H_

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/messages.h"

namespace listen {

// Splits a byte stream into lines: feed() takes what was read and returns
// the lines it completed, without "\n" (and a "\r" before it).
class LineSplitter {
 public:
  std::vector<std::string> feed(std::string_view bytes);
  // What is left after the stream ended (a last line without "\n"), if any.
  std::optional<std::string> rest();

 private:
  std::string pending_;
};

// Reads one event line of the sidecar into its record. Unknown keys are
// ignored; a missing or mistyped field, or an unknown event, fails with a
// text that names it.
std::expected<stt::Event, std::string> parse_event(std::string_view line);

// The error code of a wire string ("model_missing"), if it is one.
std::optional<stt::ErrorCode> error_code_from_wire(std::string_view text);

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_EVENT_READER_H_
