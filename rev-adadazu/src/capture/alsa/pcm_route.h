// Where ALSA's configuration sends a PCM's capture.
#ifndef REV_CAPTURE_ALSA_PCM_ROUTE_H_
#define REV_CAPTURE_ALSA_PCM_ROUTE_H_

#include <string>

namespace rev {

// Where ALSA's configuration sends a PCM's capture, decided from the
// configuration tree alone, without opening anything: the PCM's own
// definition and the slaves it leads to through "slave.pcm" (or, for an
// asym PCM, "capture.pcm"), followed up to eight levels.
struct PcmRoute {
  // A PCM on the way is of type jack. Opening such a PCM loads libjack,
  // which prints its own unprefixed lines to stderr and creates files in
  // /dev/shm when no server runs.
  bool jack = false;
  // The way ends at a PCM of type null, and no file PCM on it reads its
  // capture from a file: it hands out zeros as fast as they are read,
  // which no person can speak into.
  bool null = false;
};

// The route of the PCM `name` (with arguments, as "hw:0"). A name the
// configuration does not define routes nowhere.
PcmRoute pcm_route(const std::string& name);

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_PCM_ROUTE_H_
