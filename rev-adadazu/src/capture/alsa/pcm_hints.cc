#include "capture/alsa/pcm_hints.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <string_view>

#include "capture/alsa/quiet_errors.h"
#include "ipc/utf8.h"

namespace rev {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) { return stt::is_valid_utf8(s); }

// A hint value, owned; nothing when the hint lacks the field.
std::optional<std::string> hint_field(const void* hint, const char* id) {
  char* value = snd_device_name_get_hint(hint, id);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  std::free(value);
  return text;
}

}  // namespace

std::optional<std::string> readable_name(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  if (!valid_utf8(view)) return std::nullopt;
  return std::string(view);
}

std::optional<std::vector<PcmHint>> input_pcm_hints() {
  quiet_alsa_errors();
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return std::nullopt;
  std::vector<PcmHint> out;
  for (void** h = hints; *h != nullptr; ++h) {
    // IOID is absent for PCMs that work both ways.
    if (hint_field(*h, "IOID") == std::optional<std::string>("Output")) continue;
    std::optional<std::string> name = hint_field(*h, "NAME");
    if (!name) {
      out.push_back(PcmHint{std::string(), false});
      continue;
    }
    const bool readable = valid_utf8(*name);
    out.push_back(PcmHint{std::move(*name), readable});
  }
  snd_device_name_free_hint(hints);
  return out;
}

}  // namespace rev
