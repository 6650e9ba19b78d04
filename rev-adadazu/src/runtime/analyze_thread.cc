/*
 * Runs the analyser on its own thread at a steady pace until a stop flag is set. Each turn handles
 * waiting capture events and then ticks the analyser, so a device change takes effect before the
 * next frame is measured. On stop the utterance in progress is flushed first, then waiters are
 * woken, and the producer is closed last.
 */
#include "runtime/analyze_thread.h"

#include <string>
#include <utility>
#include <variant>

#include "report/fatal.h"
#include "report/log.h"
#include "runtime/dump.h"
#include "sync/named_thread.h"

namespace rev {

namespace {

void take_capture_events(Analyzer& analyzer, CaptureEventReceiver& capture_events) {
  for (;;) {
    CaptureEventReceiver::Received received = capture_events.try_receive();
    if (received.status != CaptureEventReceiver::Status::kEvent) return;
    // Opened and Failed come only first, and the session takes that one.
    if (auto* reopened = std::get_if<CaptureReopened>(&received.event)) {
      analyzer.device_changed(std::move(reopened->device_name));
    } else if (auto* away = std::get_if<CaptureUnavailable>(&received.event)) {
      analyzer.device_unavailable(std::move(away->message));
    }
  }
}

}  // namespace

void run_analyze_loop(Analyzer& analyzer, CaptureEventReceiver& capture_events,
                      const std::atomic<bool>& stop, Mailbox& mailbox) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now();
  while (!stop.load(std::memory_order_acquire)) {
    take_capture_events(analyzer, capture_events);
    analyzer.tick();
    deadline += kAnalyzePeriod;
    const Clock::time_point now = Clock::now();
    if (deadline > now) {
      std::this_thread::sleep_until(deadline);
    } else {
      // A late turn restarts the schedule from now: with a deadline at 100 ms and a tick ending at
      // 250 ms, the next turn runs at once and aims for 350 ms.
      deadline = now;
    }
  }
  analyzer.flush();
  mailbox.wake_all();
  if (dump_requested()) {
    const Analyzer::VadCounts& counts = analyzer.vad_counts();
    // Each analysed frame raises one of the two counters, so 30 runs and 70 skipped log as 30 of
    // 100.
    logf("vad ran on {} of {} frames", counts.runs, counts.runs + counts.skipped);
  }
}

std::thread spawn_analyze_thread(Analyzer analyzer, CaptureEventReceiver capture_events,
                                 std::shared_ptr<const std::atomic<bool>> stop,
                                 std::shared_ptr<Mailbox> mailbox, MailboxProducer producer) {
  auto body = [analyzer = std::move(analyzer), capture_events = std::move(capture_events),
               stop = std::move(stop), mailbox = std::move(mailbox),
               producer = std::move(producer)]() mutable {
    run_analyze_loop(analyzer, capture_events, *stop, *mailbox);
    producer.close();
  };
  auto thread = spawn_named("stt-analyze", std::move(body));
  if (!thread) fatal("spawn analyze thread: " + thread.error().message());
  return std::move(*thread);
}

}  // namespace rev
