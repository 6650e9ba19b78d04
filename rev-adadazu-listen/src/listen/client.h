// The terminal client's two modes: a live session with the sidecar, and the device list.
#ifndef REV_ADADAZU_LISTEN_LISTEN_CLIENT_H_
#define REV_ADADAZU_LISTEN_LISTEN_CLIENT_H_

#include <string>

#include "listen/args.h"

namespace listen {

// Where the client finds its parts.
struct ClientPaths {
  std::string sidecar;      // the rev-adadazu program
  std::string virtual_mic;  // the virtual microphone plugin, for --replay
};

// One live session of the sidecar, driven as a desktop host drives it and
// shown on the screen: start, events until the user (or the end of a
// replayed file) stops it, stop, wait for idle, close stdin, wait for exit.
// Returns the client's exit status: 0 after a session that ended in order,
// otherwise the sidecar's own non-zero status, or 1.
int run_session(const ListenArgs& args, const ClientPaths& paths);

// `--devices`: prints the sidecar's capture devices, default first. Returns
// the exit status.
int list_devices(const ClientPaths& paths);

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_CLIENT_H_
