#ifndef REV_ADADAZU_LISTEN_LISTEN_STOP_SIGNALS_H_
#define REV_ADADAZU_LISTEN_LISTEN_STOP_SIGNALS_H_

namespace listen {

// SIGINT, SIGTERM and SIGHUP as readable bytes on a pipe, so the event loop
// sees them among its other descriptors. SIGPIPE is ignored: a sidecar that
// went away shows up as a failed write. One instance per process.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The descriptor to poll.
  int fd() const;
  // How many stop signals arrived since the last call.
  int take();
};

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_STOP_SIGNALS_H_
