// Opening a PCM for capture within a time limit.
#ifndef REV_CAPTURE_ALSA_PCM_OPEN_H_
#define REV_CAPTURE_ALSA_PCM_OPEN_H_

#include <alsa/asoundlib.h>

#include <chrono>
#include <expected>
#include <string>

namespace rev {

// Longest wait for a PCM to open in a listing or lookup probe.
inline constexpr std::chrono::milliseconds kProbeOpenLimit{1000};
// Longest wait for the capture stream's own open.
inline constexpr std::chrono::milliseconds kStreamOpenLimit{3000};

// Opens the PCM for capture, non-blocking, so a device in use fails at once
// (EBUSY). Some PCMs still wait inside the open (a file PCM whose input is
// a pipe without a writer waits for one): after `limit` the open is given
// up with -ETIMEDOUT. It goes on in the background, and a later call for
// the same name starts no second open while it does: it waits for that
// one (up to its own limit) and takes the PCM it opens; a PCM nobody waits
// for any more is closed when its open returns. So a device that hangs
// holds one thread, however often it is asked for. The error is a negative
// errno as libasound reports it. Safe to call from any thread.
std::expected<snd_pcm_t*, int> open_capture_pcm(const std::string& name,
                                                std::chrono::milliseconds limit);

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_PCM_OPEN_H_
