// The recognition modes of a session and their wire strings.
#ifndef STT_PROTO_STT_MODE_H_
#define STT_PROTO_STT_MODE_H_

#include <optional>
#include <string_view>

namespace stt {

// Recognition mode of a session: how hard the recogniser works.
enum class SttMode { kFast, kAccurate };

// The wire string: "fast" or "accurate".
std::string_view to_wire(SttMode mode);

// Reads a wire string; case-sensitive, nothing else accepted.
std::optional<SttMode> stt_mode_from_wire(std::string_view text);

}  // namespace stt

#endif  // STT_PROTO_STT_MODE_H_
