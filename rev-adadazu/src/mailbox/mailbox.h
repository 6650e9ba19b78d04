#ifndef REV_MAILBOX_MAILBOX_H_
#define REV_MAILBOX_MAILBOX_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "mailbox/decode_job.h"

namespace rev {

// Where the analyse thread posts decode jobs and the decode thread takes
// them: every final job is kept, in order; of the interim jobs only the
// newest waits. One lock guards it and is held only to add or take a job.
//
// A holder that fails while holding the lock breaks it for good: from then
// on every user skips its work silently (posted jobs are dropped, nothing
// is taken, the decode thread ends).
//
// Producers: a thread that may still post jobs after the stop flag is set
// (the analyse thread, which posts the final job of an utterance in
// progress when it stops) holds an open MailboxProducer. The decode thread
// ends only when the stop flag is set, the mailbox is empty and no producer
// is open, so such a final job is always decoded. With no producer ever
// opened, it ends as soon as it sees the stop flag with the mailbox empty.
class Mailbox {
 public:
  // How long the decode thread waits at a time, so that it sees the stop
  // flag (or a closed producer) even without a wake-up.
  static constexpr std::chrono::milliseconds kWaitBound{200};

  Mailbox() = default;
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Posts one job and wakes one waiter. A final job joins the queue and
  // drops a waiting interim job of the same utterance (the final decode
  // covers it); an interim job replaces any waiting interim job. Never
  // blocks beyond the lock; on a broken lock the job is lost.
  void submit(const DecodeJob& job);

  // Takes the oldest final job, else the waiting interim job; nothing when
  // the mailbox is empty or its lock is broken.
  std::optional<DecodeJob> take();

  // For the decode thread: waits for a job and takes it. Returns nothing
  // when the thread should end: the lock is broken, or `stop` is set with
  // the mailbox empty and no producer open. Waits at most kWaitBound at a
  // time before looking again.
  std::optional<DecodeJob> next_job(const std::atomic<bool>& stop);

  // Wakes every waiter (used at stop, after setting the stop flag and after
  // the last job has been posted).
  void wake_all();

  // Breaks the lock, as a holder that fails while holding it does.
  void mark_broken();

  bool broken() const;

 private:
  friend class MailboxProducer;

  void open_producer();
  void close_producer();
  std::optional<DecodeJob> take_locked();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<DecodeJob> finals_;
  std::optional<DecodeJob> interim_;
  uint32_t producers_ = 0;
  bool broken_ = false;
};

}  // namespace rev

#endif  // REV_MAILBOX_MAILBOX_H_
