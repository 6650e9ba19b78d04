#ifndef REV_CAPTURE_JACK_ROUTE_H_
#define REV_CAPTURE_JACK_ROUTE_H_

#include <string>

namespace rev {

// Whether ALSA's configuration sends the PCM to a JACK server: the PCM's
// own type is jack, or so is the type of a slave it leads to through
// "slave.pcm" (followed up to eight levels). Decided from the configuration
// tree alone, without opening anything. Opening such a PCM loads libjack,
// which prints its own unprefixed lines to stderr and creates files in
// /dev/shm when no server runs; probes leave these PCMs out.
bool routes_to_jack(const std::string& name);

}  // namespace rev

#endif  // REV_CAPTURE_JACK_ROUTE_H_
