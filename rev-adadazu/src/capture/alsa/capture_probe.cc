/*
 * Decides whether a PCM counts as a capture device: it rules out some by their route without
 * opening them, then opens the rest with a time limit and asks for their configuration space.
 */
#include "capture/alsa/capture_probe.h"

#include <alsa/asoundlib.h>

#include <cerrno>

#include "capture/alsa/pcm_open.h"
#include "capture/alsa/pcm_route.h"
#include "capture/alsa/quiet_errors.h"

namespace rev {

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
  bool any = false;
  if (snd_pcm_hw_params_malloc(&params) == 0) {
    // A negative result means an empty space, so a PCM can open and still not count.
    any = snd_pcm_hw_params_any(pcm, params) >= 0;
    snd_pcm_hw_params_free(params);
  }
  snd_pcm_close(pcm);
  return CaptureProbe{any, 0};
}

}  // namespace rev
