// The hand-over of decode jobs from the analyse thread to the decode thread.
#ifndef REV_MAILBOX_MAILBOX_H_
#define REV_MAILBOX_MAILBOX_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "mailbox/decode_job.h"
#include "sync/lock_cell.h"

namespace rev {

struct MailboxConfig {
  // Audio the waiting final jobs may hold together, in 16 kHz samples: ten
  // minutes, 38.4 MB as floats. A decoder that far behind has been slower
  // than speech for many minutes of dictation, so the oldest words are long
  // past use to the speaker, while the figure stays small beside any model
  // that would be that slow (a few hundred MB and more). Without a bound a
  // decoder that never catches up would grow the process without end.
  uint64_t max_waiting_samples = 600ull * 16000;
};

// What posting a job did to the final jobs.
struct Posted {
  // Waiting final jobs dropped, oldest first, to keep their audio within
  // MailboxConfig::max_waiting_samples; they will never be decoded.
  std::vector<DecodeJob> dropped;
  // The posted job itself was lost: the lock is broken.
  bool lost = false;
};

// Where the analyse thread posts decode jobs and the decode thread takes
// them: every final job is kept, in order, within the bound on the audio
// the waiting finals hold (MailboxConfig); of the interim jobs only the
// newest waits, and of the early final jobs (DecodeJob::early) too. Taking
// order: finals oldest first, then the early job, then the interim job. One
// lock guards it and is held only to add or take a job.
//
// The mailbox also knows the job taken last and owns the abort flag that
// the engine watches (abort_flag): taking a job clears the flag, and the
// flag is set when the job being decoded is no longer worth finishing (an
// interim or early job whose final job comes with another span, or an
// early job withdrawn). Once an early job is taken, interim jobs of its
// utterance are dropped until that utterance's final job or a withdrawal.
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

  explicit Mailbox(MailboxConfig config = {}) : config_(config) {}
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Posts one job and wakes one waiter. A final job joins the queue, drops
  // waiting interim and early jobs of the same utterance (the final decode
  // covers them) and aborts a taken interim job of its utterance, or a
  // taken early job of its utterance with another span. An interim job
  // replaces any waiting interim job, unless an early job of its utterance
  // has been taken; an early job replaces any waiting early job. A final
  // job whose audio would take the waiting finals past
  // max_waiting_samples drops the oldest waiting finals until it fits (or
  // none is left: the newest final always stays), and returns them. Never
  // blocks beyond the lock; on a broken lock the job is lost, which the
  // result says.
  Posted submit(const DecodeJob& job);

  const MailboxConfig& config() const { return config_; }

  // Speech went on in `utterance` after its early job was posted: drops
  // that job when it waits, aborts it when it is taken, and lets interim
  // jobs of the utterance in again.
  void withdraw_early(uint32_t utterance);

  // The flag for Engine::set_abort_flag of the engine that decodes this
  // mailbox's jobs.
  std::shared_ptr<const std::atomic<bool>> abort_flag() const { return abort_; }

  // Takes the oldest final job, else the waiting early job, else the
  // waiting interim job; nothing when the mailbox is empty or its lock is
  // broken. The job taken before counts as done.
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

  // What the lock guards.
  struct Queues {
    std::deque<DecodeJob> finals;
    uint64_t waiting_samples = 0;  // audio held by finals
    std::optional<DecodeJob> interim;
    std::optional<DecodeJob> early;
    std::optional<DecodeJob> taken;           // the job taken last, until the next take
    std::optional<uint32_t> early_taken_for;  // utterance whose early job was taken
    uint32_t producers = 0;

    bool empty() const { return finals.empty() && !early && !interim; }
  };

  void open_producer();
  void close_producer();
  void post(Queues& queues, const DecodeJob& job, Posted& posted) const;
  void post_final(Queues& queues, const DecodeJob& job, Posted& posted) const;
  std::optional<DecodeJob> take_from(Queues& queues) const;

  const MailboxConfig config_;
  LockCell<Queues> queues_;
  std::condition_variable wake_;
  std::shared_ptr<std::atomic<bool>> abort_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace rev

#endif  // REV_MAILBOX_MAILBOX_H_
