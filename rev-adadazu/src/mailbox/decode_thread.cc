/*
 * Runs the consumer side of the mailbox on its own thread. Ownership of the processor moves into
 * the thread's function, while the mailbox and stop flag are shared, so both outlive the loop
 * whatever the caller releases.
 */
#include "mailbox/decode_thread.h"

#include <pthread.h>

#include <string>
#include <system_error>
#include <utility>

#include "out/fatal.h"

namespace rev {

namespace {

void decode_loop(std::unique_ptr<JobProcessor> processor, std::shared_ptr<Mailbox> mailbox,
                 std::shared_ptr<const std::atomic<bool>> stop) {
  // Linux limits thread names to 15 characters plus the terminator; a longer one would not be set.
  pthread_setname_np(pthread_self(), "stt-decode");
  while (auto job = mailbox->next_job(*stop)) processor->process(*job);
  processor.reset();  // releases the recogniser here, before the thread ends
}

}  // namespace

std::thread spawn_decode_thread(std::unique_ptr<JobProcessor> processor,
                                std::shared_ptr<Mailbox> mailbox,
                                std::shared_ptr<const std::atomic<bool>> stop) {
  try {
    return std::thread(decode_loop, std::move(processor), std::move(mailbox), std::move(stop));
  } catch (const std::system_error& e) {
    fatal(std::string("spawn decode thread: ") + e.what());
  }
}

}  // namespace rev
