// The interface of what decodes a mailbox's jobs.
#ifndef REV_MAILBOX_JOB_PROCESSOR_H_
#define REV_MAILBOX_JOB_PROCESSOR_H_

#include "mailbox/decode_job.h"

namespace rev {

// What decodes the jobs taken from a mailbox. Called on one thread at a
// time, with no mailbox lock held; handles its own failures.
class JobProcessor {
 public:
  virtual ~JobProcessor();
  virtual void process(const DecodeJob& job) = 0;
};

}  // namespace rev

#endif  // REV_MAILBOX_JOB_PROCESSOR_H_
