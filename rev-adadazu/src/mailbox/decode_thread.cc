/*
 * Runs decode jobs one after another on a thread of their own, until the mailbox's next_job yields
 * none. The thread takes sole ownership of the processor and shares the mailbox and stop flag, so
 * both stay alive while it runs.
 */
#include "mailbox/decode_thread.h"

#include <string>
#include <utility>

#include "report/fatal.h"
#include "sync/named_thread.h"

namespace rev {

namespace {

void decode_loop(std::unique_ptr<JobProcessor> processor, std::shared_ptr<Mailbox> mailbox,
                 std::shared_ptr<const std::atomic<bool>> stop) {
  while (auto job = mailbox->next_job(*stop)) processor->process(*job);
  processor.reset();  // releases the recogniser here, before the thread ends
}

}  // namespace

std::thread spawn_decode_thread(std::unique_ptr<JobProcessor> processor,
                                std::shared_ptr<Mailbox> mailbox,
                                std::shared_ptr<const std::atomic<bool>> stop) {
  // The lambda is mutable because its body moves the captures on, so it can run only once.
  auto thread = spawn_named("stt-decode", [processor = std::move(processor),
                                           mailbox = std::move(mailbox),
                                           stop = std::move(stop)]() mutable {
    decode_loop(std::move(processor), std::move(mailbox), std::move(stop));
  });
  if (!thread) fatal("spawn decode thread: " + thread.error().message());
  return std::move(*thread);
}

}  // namespace rev
