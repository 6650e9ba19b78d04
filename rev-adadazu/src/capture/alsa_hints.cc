/*
 * Asks libasound which PCMs it lists, whether a named one can capture, and whether the
 * configuration defines a default. Each of these queries first silences libasound's error printing
 * and hands back only owned values, never pointers into the library's data. The hints give
 * candidates by name only; a probe opens one for capture, looks at its configuration space and
 * closes it again.
 */
#include "capture/alsa_hints.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "capture/pcm_open.h"
#include "capture/pcm_route.h"
#include "ipc/utf8.h"

namespace rev {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) { return stt::is_valid_utf8(s); }

void silent_handler(const char*, int, const char*, int, const char*, ...) {}

// A hint value, owned; nothing when the hint lacks the field.
std::optional<std::string> hint_field(const void* hint, const char* id) {
  // The library allocates this string with malloc, so it is copied and then released with free,
  // not delete.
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

void quiet_alsa_errors() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(silent_handler); });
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
      // A nameless hint keeps its place in the order as an empty, unreadable entry.
      out.push_back(PcmHint{std::string(), false});
      continue;
    }
    // Checked before the move below, which leaves the text of name unspecified.
    const bool readable = valid_utf8(*name);
    out.push_back(PcmHint{std::move(*name), readable});
  }
  snd_device_name_free_hint(hints);
  return out;
}

CaptureProbe probe_capture(const std::string& name) {
  quiet_alsa_errors();
  const PcmRoute route = pcm_route(name);
  if (route.jack || route.null) return CaptureProbe{};
  const std::expected<snd_pcm_t*, int> opened = open_capture_pcm(name, kProbeOpenLimit);
  if (!opened) {
    const int err = opened.error();
    if (err == -EBUSY || err == -EACCES || err == -EPERM) return CaptureProbe{true, err};
    return CaptureProbe{};
  }
  snd_pcm_t* pcm = *opened;
  snd_pcm_hw_params_t* params = nullptr;
  // Stays false when the parameter space cannot be allocated or is empty, so an opened PCM then
  // counts as offering nothing.
  bool any = false;
  if (snd_pcm_hw_params_malloc(&params) == 0) {
    any = snd_pcm_hw_params_any(pcm, params) >= 0;
    snd_pcm_hw_params_free(params);
  }
  snd_pcm_close(pcm);
  return CaptureProbe{any, 0};
}

std::optional<std::string> default_input_name() {
  quiet_alsa_errors();
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0 || top == nullptr) return std::nullopt;
  snd_config_t* node = nullptr;
  // node points into the tree that the unref may free, so only the yes or no is kept.
  const bool defined = snd_config_search(top, "pcm.default", &node) >= 0;
  snd_config_unref(top);
  if (!defined) return std::nullopt;
  return std::string("default");
}

}  // namespace rev
