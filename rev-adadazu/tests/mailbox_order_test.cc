#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "mailbox/drain_jobs.h"
#include "mailbox/mailbox.h"

namespace rev {
namespace {

DecodeJob interim(uint32_t utterance, uint64_t end) {
  return DecodeJob{0, end, utterance, 0, 0, stt::DecodeKind::kInterim};
}

DecodeJob final_job(uint32_t utterance, uint64_t end) {
  return DecodeJob{0, end, utterance, 0, 0, stt::DecodeKind::kFinal};
}

struct Recorder : JobProcessor {
  void process(const DecodeJob& job) override { jobs.push_back(job); }
  std::vector<DecodeJob> jobs;
};

std::vector<DecodeJob> take_all(Mailbox& mailbox) {
  Recorder r;
  drain_jobs(mailbox, r);
  return r.jobs;
}

TEST(Mailbox, TakingOrderTable) {
  struct Case {
    const char* name;
    std::vector<DecodeJob> posted;
    std::vector<DecodeJob> taken;
  };
  const Case cases[] = {
      {"only the newest interim waits",
       {interim(1, 8000), interim(1, 16000), interim(1, 24000)},
       {interim(1, 24000)}},
      {"a final drops the waiting interim of its utterance",
       {interim(3, 8000), final_job(3, 12000)},
       {final_job(3, 12000)}},
      {"a final keeps the waiting interim of another utterance and goes first",
       {interim(4, 8000), final_job(3, 6000)},
       {final_job(3, 6000), interim(4, 8000)}},
      {"finals in posting order, then the interim",
       {final_job(1, 100), interim(2, 300), final_job(2, 200)},
       {final_job(1, 100), final_job(2, 200)}},
      {"an interim of any utterance replaces the waiting one",
       {final_job(1, 100), interim(2, 300), interim(1, 50), final_job(4, 900)},
       {final_job(1, 100), final_job(4, 900), interim(1, 50)}},
      {"nothing posted, nothing taken", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mailbox mailbox;
    for (const DecodeJob& job : c.posted) mailbox.submit(job);
    EXPECT_EQ(take_all(mailbox), c.taken);
    EXPECT_FALSE(mailbox.take());
  }
}

TEST(Mailbox, DrainDecodesTwoFinalsInOrderThenTheInterim) {
  Mailbox mailbox;
  mailbox.submit(final_job(1, 100));
  mailbox.submit(interim(2, 300));
  mailbox.submit(final_job(1, 200));  // a second final of the same id keeps the other interim
  Recorder r;
  drain_jobs(mailbox, r);
  EXPECT_EQ(r.jobs,
            (std::vector<DecodeJob>{final_job(1, 100), final_job(1, 200), interim(2, 300)}));
  // A job posted by the processor while draining is decoded in the same call.
  struct Reposting : JobProcessor {
    explicit Reposting(Mailbox& m) : mailbox(m) {}
    void process(const DecodeJob& job) override {
      seen.push_back(job);
      if (job.utterance == 1) mailbox.submit(final_job(2, 1));
    }
    Mailbox& mailbox;
    std::vector<DecodeJob> seen;
  } reposting(mailbox);
  mailbox.submit(final_job(1, 5));
  drain_jobs(mailbox, reposting);
  EXPECT_EQ(reposting.seen, (std::vector<DecodeJob>{final_job(1, 5), final_job(2, 1)}));
}

TEST(Mailbox, BrokenLockDropsEverythingSilently) {
  Mailbox mailbox;
  mailbox.submit(final_job(1, 100));
  mailbox.submit(interim(2, 200));
  mailbox.mark_broken();
  EXPECT_TRUE(mailbox.broken());
  mailbox.submit(final_job(3, 300));
  EXPECT_FALSE(mailbox.take());
  EXPECT_TRUE(take_all(mailbox).empty());
  const std::atomic<bool> stop{false};
  EXPECT_FALSE(mailbox.next_job(stop));  // returns at once, without stop
}

}  // namespace
}  // namespace rev
