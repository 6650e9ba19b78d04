/*
 * Empties the mailbox on the calling thread, without waiting for jobs.
 */
#include "mailbox/drain_jobs.h"

namespace rev {

void drain_jobs(Mailbox& mailbox, JobProcessor& processor) {
  while (auto job = mailbox.take()) processor.process(*job);
}

}  // namespace rev
