// A thread's claim that it may still post to a mailbox.
#ifndef REV_MAILBOX_MAILBOX_PRODUCER_H_
#define REV_MAILBOX_MAILBOX_PRODUCER_H_

#include <memory>

#include "mailbox/mailbox.h"

namespace rev {

// An open producer of a mailbox: while it is open, the decode thread does
// not end at stop (see Mailbox). Open it before the producing thread starts
// and move it into that thread; it closes on close() or when destroyed,
// whichever comes first, so a thread that leaves early still releases the
// decode thread. Closing wakes every waiter.
class MailboxProducer {
 public:
  explicit MailboxProducer(std::shared_ptr<Mailbox> mailbox);
  ~MailboxProducer();
  MailboxProducer(MailboxProducer&& other) noexcept = default;
  MailboxProducer& operator=(MailboxProducer&& other) noexcept;
  MailboxProducer(const MailboxProducer&) = delete;
  MailboxProducer& operator=(const MailboxProducer&) = delete;

  // Closes the producer: it posts nothing more. Idempotent.
  void close();

 private:
  std::shared_ptr<Mailbox> mailbox_;  // empty once closed
};

}  // namespace rev

#endif  // REV_MAILBOX_MAILBOX_PRODUCER_H_
