// Keeps libasound's own error printing off stderr.
#ifndef REV_CAPTURE_ALSA_QUIET_ERRORS_H_
#define REV_CAPTURE_ALSA_QUIET_ERRORS_H_

namespace rev {

// Routes libasound's own error printing away from stderr (once per process);
// the layer reports failures with snd_strerror texts instead.
void quiet_alsa_errors();

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_QUIET_ERRORS_H_
