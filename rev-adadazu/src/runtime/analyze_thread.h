#ifndef REV_RUNTIME_ANALYZE_THREAD_H_
#define REV_RUNTIME_ANALYZE_THREAD_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "capture/capture_event.h"
#include "mailbox/mailbox.h"
#include "mailbox/mailbox_producer.h"
#include "runtime/analyzer.h"

namespace rev {

// Period of the analyse loop.
inline constexpr std::chrono::milliseconds kAnalyzePeriod{100};

// The analyse loop, on the calling thread: every 100 ms on a deadline
// schedule (a late turn is not made up) it handles the capture events
// waiting (a reopened device restarts listening on it, one that cannot be
// reopened is reported) and ticks the analyser. When `stop` is seen it
// flushes the utterance in progress, wakes every waiter of the mailbox and
// returns; with utterance dumps on (TOVI_STT_DUMP set) it then logs "vad ran
// on {} of {} frames", the analyser's VAD runs and frames.
void run_analyze_loop(Analyzer& analyzer, CaptureEventReceiver& capture_events,
                      const std::atomic<bool>& stop, Mailbox& mailbox);

// Starts the "stt-analyze" thread running run_analyze_loop. It owns the
// analyser (and with it the VAD model) and the producer, which it closes
// once the final job of a stopped session has been posted, so the decode
// thread never ends before that job is in the mailbox. The caller joins
// the returned thread. Failing to start the thread is fatal.
std::thread spawn_analyze_thread(Analyzer analyzer, CaptureEventReceiver capture_events,
                                 std::shared_ptr<const std::atomic<bool>> stop,
                                 std::shared_ptr<Mailbox> mailbox, MailboxProducer producer);

}  // namespace rev

#endif  // REV_RUNTIME_ANALYZE_THREAD_H_
