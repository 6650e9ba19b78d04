#include "mailbox/mailbox.h"

#include <new>

namespace rev {

void Mailbox::submit(const DecodeJob& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!broken_) {
      if (job.kind == stt::DecodeKind::kFinal) {
        if (interim_ && interim_->utterance == job.utterance) interim_.reset();
        try {
          finals_.push_back(job);
        } catch (const std::bad_alloc&) {
          broken_ = true;  // failed while holding the lock; the job is lost
        }
      } else {
        interim_ = job;
      }
    }
  }
  wake_.notify_one();
}

std::optional<DecodeJob> Mailbox::take_locked() {
  if (!finals_.empty()) {
    const DecodeJob job = finals_.front();
    finals_.pop_front();
    return job;
  }
  std::optional<DecodeJob> job = interim_;
  interim_.reset();
  return job;
}

std::optional<DecodeJob> Mailbox::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (broken_) return std::nullopt;
  return take_locked();
}

std::optional<DecodeJob> Mailbox::next_job(const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (broken_) return std::nullopt;
  while (finals_.empty() && !interim_) {
    if (stop.load() && producers_ == 0) return std::nullopt;
    wake_.wait_for(lock, kWaitBound);
    if (broken_) return std::nullopt;
  }
  return take_locked();
}

void Mailbox::wake_all() { wake_.notify_all(); }

void Mailbox::mark_broken() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    broken_ = true;
  }
  wake_.notify_all();
}

bool Mailbox::broken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return broken_;
}

void Mailbox::open_producer() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++producers_;
}

void Mailbox::close_producer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --producers_;
  }
  wake_.notify_all();
}

}  // namespace rev
