/*
 * Ties one count in the mailbox's open producers to an object's lifetime; a null or moved-from
 * mailbox pointer means there is nothing to release.
 */
#include "mailbox/mailbox_producer.h"

#include <utility>

namespace rev {

MailboxProducer::MailboxProducer(std::shared_ptr<Mailbox> mailbox) : mailbox_(std::move(mailbox)) {
  if (mailbox_) mailbox_->open_producer();
}

MailboxProducer::~MailboxProducer() { close(); }

MailboxProducer& MailboxProducer::operator=(MailboxProducer&& other) noexcept {
  if (this != &other) {
    // Releases the count held so far, which overwriting the pointer would leak.
    close();
    mailbox_ = std::move(other.mailbox_);
  }
  return *this;
}

void MailboxProducer::close() {
  if (!mailbox_) return;
  mailbox_->close_producer();
  mailbox_.reset();
}

}  // namespace rev
