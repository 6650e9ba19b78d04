// Running a mailbox's jobs on the calling thread.
#ifndef REV_MAILBOX_DRAIN_JOBS_H_
#define REV_MAILBOX_DRAIN_JOBS_H_

#include "mailbox/job_processor.h"
#include "mailbox/mailbox.h"

namespace rev {

// Takes jobs one at a time (finals oldest first, then the interim job) and
// hands each to the processor, with no lock held, until the mailbox is
// empty; returns at once on an empty mailbox or a broken lock. For callers
// without a decode thread.
void drain_jobs(Mailbox& mailbox, JobProcessor& processor);

}  // namespace rev

#endif  // REV_MAILBOX_DRAIN_JOBS_H_
