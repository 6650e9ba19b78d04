// The signals the client handles, as bytes on a pipe its event loop polls.
#ifndef REV_ADADAZU_LISTEN_LISTEN_SIGNALS_H_
#define REV_ADADAZU_LISTEN_LISTEN_SIGNALS_H_

namespace listen {

// The signals that arrived since the last take().
struct SignalsTaken {
  int interrupts = 0;    // SIGINT: Ctrl-C
  bool quit = false;     // SIGQUIT: Ctrl-\, stop at once
  int terminations = 0;  // SIGTERM and SIGHUP
  int last_termination = 0;  // the number of the last of those
  bool resized = false;  // SIGWINCH: the terminal changed its size
};

// SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGWINCH as readable bytes on a pipe, so the
// event loop sees them among its other descriptors. SIGPIPE is ignored: a
// sidecar that went away shows up as a failed write. One instance per
// process; the signals get their default handling back when it goes.
class Signals {
 public:
  Signals();
  ~Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  // The descriptor to poll.
  int fd() const;
  // What arrived since the last call.
  SignalsTaken take();
};

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_SIGNALS_H_
