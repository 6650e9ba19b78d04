#include "capture/alsa/open_error.h"

#include <string>

namespace rev {

stt::ErrorCode open_failure_code(std::string_view message) {
  std::string lower(message);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* word : {"permission", "denied", "access"}) {
    if (lower.find(word) != std::string::npos) return stt::ErrorCode::kMicPermission;
  }
  return stt::ErrorCode::kMicUnavailable;
}

}  // namespace rev
