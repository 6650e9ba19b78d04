// The handle through which every thread sends events to the host.
#ifndef REV_REPORT_OUT_H_
#define REV_REPORT_OUT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "ipc/messages.h"

namespace rev {

class EventSender;

// Receives each written event line ("\n" included) on the writer thread.
using LineSink = std::function<void(std::string_view line)>;

// The writer's monotonic clock, read once per level event.
using WriterClock = std::function<std::chrono::steady_clock::time_point()>;

// Sending end of the event channel to the writer thread, the only writer of
// stdout. Cheap to copy; copies may be used from any thread at once. The
// channel closes when the last copy is dropped, and the writer then ends
// after writing everything still queued.
class Out {
 public:
  // A handle without a writer: every send is discarded.
  Out() = default;

  // Starts the writer thread "stt-out" on stdout and returns the first
  // handle. The thread is never joined. If a write to stdout fails the
  // writer ends the process at once with status 0. If the thread cannot be
  // created the process stops with "spawn stdout writer: ...".
  static Out spawn();

  // The same writer, handing lines to `sink` instead of stdout and reading
  // `clock` (the steady clock when empty) for the level throttle.
  static Out spawn(LineSink sink, WriterClock clock = {});

  // Queues the event for the writer. Never blocks, never fails; discarded
  // when there is no writer.
  void send(stt::Event event) const;

  // Waits, at most `timeout`, until every event sent through any copy before
  // this call has been written (or discarded by the level throttle). True
  // when that happened in time; true at once for a handle without a writer.
  bool flush(std::chrono::milliseconds timeout) const;

 private:
  explicit Out(std::shared_ptr<const EventSender> sender);

  std::shared_ptr<const EventSender> sender_;
};

}  // namespace rev

#endif  // REV_REPORT_OUT_H_
