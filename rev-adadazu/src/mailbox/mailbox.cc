#include "mailbox/mailbox.h"

#include <new>
#include <utility>

namespace rev {

namespace {

// Whether a final job makes the taken job worthless: an interim of its
// utterance, or an early job of its utterance with another span (one of
// the same span is what the final job will use).
bool overtakes(const DecodeJob& final_job, const DecodeJob& taken) {
  if (taken.utterance != final_job.utterance) return false;
  if (taken.kind == stt::DecodeKind::kInterim) return true;
  return taken.early && (taken.start != final_job.start || taken.end != final_job.end);
}

}  // namespace

Posted Mailbox::submit(const DecodeJob& job) {
  Posted posted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (broken_) {
      posted.lost = true;
    } else {
      if (job.early) {
        early_ = job;
      } else if (job.kind == stt::DecodeKind::kFinal) {
        if (interim_ && interim_->utterance == job.utterance) interim_.reset();
        if (early_ && early_->utterance == job.utterance) early_.reset();
        if (early_taken_for_ == job.utterance) early_taken_for_.reset();
        if (taken_ && overtakes(job, *taken_)) abort_->store(true);
        try {
          const uint64_t n = job.audio_samples();
          while (!finals_.empty() && waiting_samples_ + n > config_.max_waiting_samples) {
            waiting_samples_ -= finals_.front().audio_samples();
            posted.dropped.push_back(std::move(finals_.front()));
            finals_.pop_front();
          }
          finals_.push_back(job);
          waiting_samples_ += n;
        } catch (const std::bad_alloc&) {
          broken_ = true;  // failed while holding the lock; the job is lost
          posted.lost = true;
        }
      } else if (early_taken_for_ != job.utterance) {
        interim_ = job;
      }
    }
  }
  wake_.notify_one();
  return posted;
}

void Mailbox::withdraw_early(uint32_t utterance) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (broken_) return;
  if (early_ && early_->utterance == utterance) early_.reset();
  if (early_taken_for_ == utterance) early_taken_for_.reset();
  if (taken_ && taken_->early && taken_->utterance == utterance) abort_->store(true);
}

std::optional<DecodeJob> Mailbox::take_locked() {
  std::optional<DecodeJob> job;
  if (!finals_.empty()) {
    job = std::move(finals_.front());
    finals_.pop_front();
    waiting_samples_ -= job->audio_samples();
  } else if (early_) {
    job = early_;
    early_.reset();
    // Its final result is under way; an interim of the utterance would
    // only come after it.
    early_taken_for_ = job->utterance;
    if (interim_ && interim_->utterance == job->utterance) interim_.reset();
  } else {
    job = interim_;
    interim_.reset();
  }
  taken_ = job;
  abort_->store(false);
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
  taken_.reset();  // the thread is back: its last job is done
  while (finals_.empty() && !early_ && !interim_) {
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
