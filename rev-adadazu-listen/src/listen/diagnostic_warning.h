// The sidecar's diagnostic lines that the user must see on screen as warnings.
#ifndef REV_ADADAZU_LISTEN_LISTEN_DIAGNOSTIC_WARNING_H_
#define REV_ADADAZU_LISTEN_LISTEN_DIAGNOSTIC_WARNING_H_

#include <optional>
#include <string>
#include <string_view>

namespace listen {

// The warning a user must see on screen, --verbose or not, for one of the
// sidecar's diagnostic lines ("[REV-ADADAZU] " prefix or not): a capture
// device not found or not opened, with the session going on on the
// default device, and utterance dumps (TOVI_STT_DUMP) that cannot be
// written. Nothing for any other line.
std::optional<std::string> diagnostic_warning(std::string_view line);

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_DIAGNOSTIC_WARNING_H_
