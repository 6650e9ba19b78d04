#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mailbox/decode_thread.h"
#include "mailbox/mailbox.h"
#include "mailbox/mailbox_producer.h"

namespace rev {
namespace {

DecodeJob job(uint32_t utterance, uint64_t end, stt::DecodeKind kind) {
  return DecodeJob{0, end, utterance, 0, 0, kind};
}

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// What the decode thread did; outlives the processor, which the thread
// destroys.
struct Log {
  std::mutex mutex;
  std::vector<DecodeJob> jobs;
  std::vector<std::string> threads;
  std::string destroyed_on;
  std::thread::id destroyed_by;
};

class Recorder : public JobProcessor {
 public:
  explicit Recorder(std::shared_ptr<Log> log, std::chrono::microseconds work = {})
      : log_(std::move(log)), work_(work) {}
  ~Recorder() override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->destroyed_on = thread_name();
    log_->destroyed_by = std::this_thread::get_id();
  }
  void process(const DecodeJob& job) override {
    if (work_.count() > 0 && ++calls_ % 8 == 0) std::this_thread::sleep_for(work_);
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->jobs.push_back(job);
    if (log_->threads.empty()) log_->threads.push_back(thread_name());
  }

 private:
  std::shared_ptr<Log> log_;
  std::chrono::microseconds work_;  // time taken by every 8th job
  uint64_t calls_ = 0;
};

struct Session {
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Log> log = std::make_shared<Log>();

  std::thread spawn(std::chrono::microseconds work = {}) {
    return spawn_decode_thread(std::make_unique<Recorder>(log, work), mailbox, stop);
  }
};

TEST(DecodeThread, EndsOnStopWithoutWakeUpAndDropsProcessorOnItsThread) {
  Session s;
  std::thread t = s.spawn();
  s.stop->store(true);  // no wake-up: the bounded wait notices the flag
  t.join();
  EXPECT_TRUE(s.log->jobs.empty());
  EXPECT_EQ(s.log->destroyed_on, "stt-decode");
  EXPECT_NE(s.log->destroyed_by, std::this_thread::get_id());
}

TEST(DecodeThread, DecodesWaitingJobsBeforeEndingOnStop) {
  Session s;
  s.mailbox->submit(job(1, 100, stt::DecodeKind::kFinal));
  s.mailbox->submit(job(2, 150, stt::DecodeKind::kInterim));
  s.mailbox->submit(job(2, 200, stt::DecodeKind::kFinal));
  s.mailbox->submit(job(3, 250, stt::DecodeKind::kInterim));
  s.stop->store(true);
  std::thread t = s.spawn();
  t.join();
  EXPECT_EQ(s.log->jobs, (std::vector<DecodeJob>{job(1, 100, stt::DecodeKind::kFinal),
                                                 job(2, 200, stt::DecodeKind::kFinal),
                                                 job(3, 250, stt::DecodeKind::kInterim)}));
  EXPECT_EQ(s.log->threads, std::vector<std::string>{"stt-decode"});
}

TEST(DecodeThread, WaitsForAnOpenProducerToPostItsLastFinalAfterStop) {
  Session s;
  MailboxProducer analyse(s.mailbox);
  std::thread t = s.spawn();
  // The controller stops the session; the decode thread finds the mailbox
  // empty before the producer has flushed its utterance in progress.
  s.stop->store(true);
  s.mailbox->wake_all();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s.mailbox->submit(job(7, 700, stt::DecodeKind::kFinal));
  s.mailbox->wake_all();
  analyse.close();
  t.join();
  EXPECT_EQ(s.log->jobs, std::vector<DecodeJob>{job(7, 700, stt::DecodeKind::kFinal)});
}

TEST(DecodeThread, ProducerThatEndsWithoutClosingStillReleasesTheThread) {
  Session s;
  std::thread producer([p = MailboxProducer(s.mailbox), s_mailbox = s.mailbox]() mutable {
    s_mailbox->submit(job(1, 10, stt::DecodeKind::kFinal));
  });  // the handle closes when the thread's function object is destroyed
  std::thread t = s.spawn();
  s.stop->store(true);
  producer.join();
  t.join();
  EXPECT_EQ(s.log->jobs, std::vector<DecodeJob>{job(1, 10, stt::DecodeKind::kFinal)});
}

TEST(DecodeThread, BrokenLockEndsTheThreadWithoutStop) {
  Session s;
  std::thread t = s.spawn();
  s.mailbox->mark_broken();
  s.mailbox->submit(job(1, 10, stt::DecodeKind::kFinal));
  t.join();
  EXPECT_TRUE(s.log->jobs.empty());
  EXPECT_FALSE(s.stop->load());
}

TEST(DecodeThread, StressEveryFinalOnceAndInOrderAcrossAStopMidStream) {
  // One producer posts utterances the way the analyser does (interims every
  // few frames, then the final, with pauses); the controller sets the stop
  // flag while it is still posting. Decodes take a little time, so jobs
  // pile up and interims get replaced between the pauses.
  constexpr uint32_t kUtterances = 2000;
  Session s;
  std::thread decode = s.spawn(std::chrono::microseconds(50));
  std::atomic<bool> halfway{false};
  std::thread analyse([&, producer = MailboxProducer(s.mailbox)]() mutable {
    for (uint32_t u = 1; u <= kUtterances; ++u) {
      for (uint64_t i = 1; i <= u % 4; ++i) {
        s.mailbox->submit(job(u, i * 8000, stt::DecodeKind::kInterim));
      }
      s.mailbox->submit(job(u, 99999, stt::DecodeKind::kFinal));
      if (u == kUtterances / 2) halfway.store(true);
      // Pauses let the decode thread catch up and find the mailbox empty.
      if (u % 32 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s.mailbox->wake_all();
    producer.close();
  });
  while (!halfway.load()) std::this_thread::yield();
  s.stop->store(true);
  s.mailbox->wake_all();
  analyse.join();
  decode.join();

  uint32_t next_final = 1;
  uint64_t last_interim_end = 0;
  uint32_t last_interim_utterance = 0;
  for (const DecodeJob& j : s.log->jobs) {
    if (j.kind == stt::DecodeKind::kFinal) {
      ASSERT_EQ(j.utterance, next_final) << "finals out of order, lost or repeated";
      ++next_final;
    } else {
      // An interim is never decoded after the final of its utterance, and
      // interims of one utterance come newest-later.
      ASSERT_GE(j.utterance, next_final);
      if (j.utterance == last_interim_utterance) {
        ASSERT_GT(j.end, last_interim_end);
      }
      last_interim_utterance = j.utterance;
      last_interim_end = j.end;
    }
  }
  EXPECT_EQ(next_final, kUtterances + 1);
}

}  // namespace
}  // namespace rev
