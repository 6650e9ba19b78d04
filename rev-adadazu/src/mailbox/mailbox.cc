#include "mailbox/mailbox.h"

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
  // A failure while holding the lock (out of memory) breaks it; the job is lost.
  if (!queues_.write([&](Queues& q) { post(q, job, posted); })) posted.lost = true;
  wake_.notify_one();
  return posted;
}

void Mailbox::post(Queues& q, const DecodeJob& job, Posted& posted) const {
  if (job.early) {
    q.early = job;
  } else if (job.kind == stt::DecodeKind::kFinal) {
    post_final(q, job, posted);
  } else if (q.early_taken_for != job.utterance) {
    q.interim = job;
  }
}

void Mailbox::post_final(Queues& q, const DecodeJob& job, Posted& posted) const {
  if (q.interim && q.interim->utterance == job.utterance) q.interim.reset();
  if (q.early && q.early->utterance == job.utterance) q.early.reset();
  if (q.early_taken_for == job.utterance) q.early_taken_for.reset();
  if (q.taken && overtakes(job, *q.taken)) abort_->store(true);
  const uint64_t n = job.audio_samples();
  while (!q.finals.empty() && q.waiting_samples + n > config_.max_waiting_samples) {
    q.waiting_samples -= q.finals.front().audio_samples();
    posted.dropped.push_back(std::move(q.finals.front()));
    q.finals.pop_front();
  }
  q.finals.push_back(job);
  q.waiting_samples += n;
}

void Mailbox::withdraw_early(uint32_t utterance) {
  queues_.write([&](Queues& q) {
    if (q.early && q.early->utterance == utterance) q.early.reset();
    if (q.early_taken_for == utterance) q.early_taken_for.reset();
    if (q.taken && q.taken->early && q.taken->utterance == utterance) abort_->store(true);
  });
}

std::optional<DecodeJob> Mailbox::take_from(Queues& q) const {
  std::optional<DecodeJob> job;
  if (!q.finals.empty()) {
    job = std::move(q.finals.front());
    q.finals.pop_front();
    q.waiting_samples -= job->audio_samples();
  } else if (q.early) {
    job = std::exchange(q.early, std::nullopt);
    // Its final result is under way; an interim of the utterance would
    // only come after it.
    q.early_taken_for = job->utterance;
    if (q.interim && q.interim->utterance == job->utterance) q.interim.reset();
  } else {
    job = std::exchange(q.interim, std::nullopt);
  }
  q.taken = job;
  abort_->store(false);
  return job;
}

std::optional<DecodeJob> Mailbox::take() {
  std::optional<DecodeJob> job;
  queues_.write([&](Queues& q) { job = take_from(q); });
  return job;
}

std::optional<DecodeJob> Mailbox::next_job(const std::atomic<bool>& stop) {
  LockCell<Queues>::Guard guard = queues_.lock();
  Queues* q = guard.value();
  if (q == nullptr) return std::nullopt;
  q->taken.reset();  // the thread is back: its last job is done
  while (q->empty()) {
    if (stop.load() && q->producers == 0) return std::nullopt;
    wake_.wait_for(guard.held(), kWaitBound);
    if (guard.value() == nullptr) return std::nullopt;
  }
  return take_from(*q);
}

void Mailbox::wake_all() { wake_.notify_all(); }

void Mailbox::mark_broken() {
  queues_.mark_broken();
  wake_.notify_all();
}

bool Mailbox::broken() const { return queues_.broken(); }

void Mailbox::open_producer() {
  queues_.write([](Queues& q) { ++q.producers; });
}

void Mailbox::close_producer() {
  queues_.write([](Queues& q) { --q.producers; });
  wake_.notify_all();
}

}  // namespace rev
