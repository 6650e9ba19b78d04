// The decode thread, which runs the jobs a mailbox holds.
#ifndef REV_MAILBOX_DECODE_THREAD_H_
#define REV_MAILBOX_DECODE_THREAD_H_

#include <atomic>
#include <memory>
#include <thread>

#include "mailbox/job_processor.h"
#include "mailbox/mailbox.h"

namespace rev {

// Starts the "stt-decode" thread: it takes jobs from the mailbox one at a
// time (Mailbox::next_job) and hands each to the processor, until the lock
// breaks or `stop` is set with the mailbox empty and no producer open; jobs
// waiting at stop are decoded first. The thread owns the processor and
// destroys it, on that thread, before it ends. The caller joins the
// returned thread. Failing to start the thread is fatal.
std::thread spawn_decode_thread(std::unique_ptr<JobProcessor> processor,
                                std::shared_ptr<Mailbox> mailbox,
                                std::shared_ptr<const std::atomic<bool>> stop);

}  // namespace rev

#endif  // REV_MAILBOX_DECODE_THREAD_H_
