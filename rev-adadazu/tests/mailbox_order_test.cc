/*
 * Pins down the order in which a Mailbox hands out decode jobs, which waiting jobs a new one
 * pushes out, and when the job already taken is told to abort. Small builders make the jobs,
 * submit posts them, and they come back either one at a time through take or all together through
 * drain_jobs and a recording processor. Most tests are tables whose cases each start with a fresh
 * Mailbox, since the outcome depends on everything posted and taken before. Whether a job is still
 * waiting or already taken decides its fate: a final drops a waiting interim of its utterance, but
 * raises the abort flag for one being decoded.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mailbox/drain_jobs.h"
#include "mailbox/mailbox.h"

namespace rev {
namespace {

// The remaining fields are zero, so `end` alone decides whether two jobs of one utterance cover
// the same span.
DecodeJob interim(uint32_t utterance, uint64_t end) {
  return DecodeJob{0, end, utterance, 0, 0, stt::DecodeKind::kInterim};
}

// Carries no audio, so it adds nothing to the bound on waiting finals; final_with makes the ones
// that do.
DecodeJob final_job(uint32_t utterance, uint64_t end) {
  return DecodeJob{0, end, utterance, 0, 0, stt::DecodeKind::kFinal};
}

// Still of kind kFinal: only the `early` flag sets it apart from the final that may follow for the
// same utterance.
DecodeJob early(uint32_t utterance, uint64_t end) {
  DecodeJob job = final_job(utterance, end);
  job.early = true;
  return job;
}

// Keeps a copy of each job in the order process is called, which is the decoding order the tests
// compare.
struct Recorder : JobProcessor {
  void process(const DecodeJob& job) override { jobs.push_back(job); }
  std::vector<DecodeJob> jobs;
};

// Empties the mailbox as a side effect, so a take straight afterwards must find nothing.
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
  // Dropping and ordering act together here. In the fourth case final_job(2, 200) removes the
  // waiting interim(2, 300), so only the two finals come out. In the fifth, interim(1, 50) takes
  // the place of interim(2, 300) although its end is lower: the latest post wins, not the longest
  // span.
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

// Early final jobs and the abort flag: scripts of posts, takes and
// withdrawals, each take checked, and the flag checked after every step.
TEST(Mailbox, EarlyFinalsAndAbortsScripts) {
  enum Op { kPost, kTake, kWithdraw };
  // Fields left out still check something: a kTake without `taken` expects an empty mailbox, and a
  // step without `abort` expects the flag to be down.
  struct Step {
    Op op;
    DecodeJob job{};                        // kPost: the job; kWithdraw: its utterance
    std::optional<DecodeJob> taken = {};    // kTake: what must come out
    bool abort = false;                     // the flag after the step
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // A raised flag stays up until the next take. In the withdrawal case early(1, 9600) is being
  // decoded when utterance 1 is withdrawn, which raises the flag; posting interim(1, 12800) leaves
  // it up, and taking that interim clears it, so the new job does not start out aborted.
  const Case cases[] = {
      {"an interim being decoded is aborted by its final, and the final starts clean",
       {{kPost, interim(1, 8000)}, {kTake, {}, interim(1, 8000)},
        {kPost, final_job(1, 9600), {}, true}, {kTake, {}, final_job(1, 9600), false}}},
      {"a final of another utterance lets the interim finish",
       {{kPost, interim(2, 8000)}, {kTake, {}, interim(2, 8000)}, {kPost, final_job(1, 9600)}}},
      {"a taken final is never aborted",
       {{kPost, final_job(1, 9600)}, {kTake, {}, final_job(1, 9600)}, {kPost, final_job(1, 9600)}}},
      {"an early job goes after earlier finals, before the interim, and drops its interim",
       {{kPost, interim(2, 4000)}, {kPost, final_job(1, 3000)}, {kPost, early(2, 6400)},
        {kTake, {}, final_job(1, 3000)}, {kTake, {}, early(2, 6400)}, {kTake, {}, std::nullopt}}},
      {"once the early job is taken, interims of its utterance stay out",
       {{kPost, early(2, 6400)}, {kTake, {}, early(2, 6400)}, {kPost, interim(2, 8000)},
        {kTake, {}, std::nullopt}, {kPost, interim(3, 8000)}, {kTake, {}, interim(3, 8000)}}},
      {"a final of the early job's span lets it finish",
       {{kPost, early(1, 9600)}, {kTake, {}, early(1, 9600)}, {kPost, final_job(1, 9600)},
        {kTake, {}, final_job(1, 9600)}}},
      {"a final with another span aborts the early job",
       {{kPost, early(1, 9600)}, {kTake, {}, early(1, 9600)},
        {kPost, final_job(1, 12800), {}, true}, {kTake, {}, final_job(1, 12800)}}},
      {"a final drops the waiting early job of its utterance",
       {{kPost, early(1, 9600)}, {kPost, final_job(1, 9600)}, {kTake, {}, final_job(1, 9600)},
        {kTake, {}, std::nullopt}}},
      {"a withdrawn early job is dropped while it waits",
       {{kPost, early(1, 9600)}, {kWithdraw, final_job(1, 0)}, {kTake, {}, std::nullopt}}},
      {"a withdrawn early job is aborted while decoded, and interims come in again",
       {{kPost, early(1, 9600)}, {kTake, {}, early(1, 9600)},
        {kWithdraw, final_job(1, 0), {}, true}, {kPost, interim(1, 12800), {}, true},
        {kTake, {}, interim(1, 12800)}}},
      {"withdrawing another utterance changes nothing",
       {{kPost, early(1, 9600)}, {kTake, {}, early(1, 9600)}, {kWithdraw, final_job(2, 0)},
        {kPost, interim(1, 12800)}, {kTake, {}, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mailbox mailbox;
    // Fetched once, before the first step, so the mailbox has to go on using this same flag for
    // every job; a fresh one per job would leave the holder watching a stale value.
    const auto flag = mailbox.abort_flag();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      switch (step.op) {
        case kPost: mailbox.submit(step.job); break;
        case kTake: EXPECT_EQ(mailbox.take(), step.taken); break;
        // Only the utterance number is used, so the kind and end of the job in a kWithdraw step
        // have no effect.
        case kWithdraw: mailbox.withdraw_early(step.job.utterance); break;
      }
      EXPECT_EQ(flag->load(), step.abort);
    }
  }
}

// A final job carrying `seconds` of audio.
DecodeJob final_with(uint32_t utterance, uint64_t seconds) {
  // The span and the audio are both seconds * 16000 samples long, which lets the test below
  // compare one with the other.
  DecodeJob job = final_job(utterance, seconds * 16000);
  job.audio = std::make_shared<const std::vector<float>>(seconds * 16000, 0.0f);
  return job;
}

// The audio of waiting finals stays within the bound: a final that would
// pass it drops the oldest waiting finals, as few as make it fit. Only
// waiting finals count: not a taken one, nor interims.
TEST(Mailbox, WaitingFinalsStayWithinTheirAudioBound) {
  enum Op { kPost, kTake };
  struct Step {
    Op op;
    DecodeJob job{};                         // kPost
    std::vector<uint32_t> dropped = {};      // kPost: utterances dropped, oldest first
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<uint32_t> left;  // utterances taken at the end, in order
  };
  // The bound is 10 seconds and reaching it exactly is allowed: 4 + 6 drops nothing, while 4 + 3 +
  // 4 = 11 drops the first and leaves 7. In the third case 2 + 2 + 5 + 9 = 18 falls to 16, 14 and
  // then 9, so three finals go.
  const Case cases[] = {
      {"up to the bound all wait",
       {{kPost, final_with(1, 4)}, {kPost, final_with(2, 6)}}, {1, 2}},
      {"one past drops the oldest only",
       {{kPost, final_with(1, 4)}, {kPost, final_with(2, 3)}, {kPost, final_with(3, 4), {1}}},
       {2, 3}},
      {"as many as it takes, oldest first",
       {{kPost, final_with(1, 2)}, {kPost, final_with(2, 2)}, {kPost, final_with(3, 5)},
        {kPost, final_with(4, 9), {1, 2, 3}}},
       {4}},
      {"a final longer than the bound still waits, alone",
       {{kPost, final_with(1, 3)}, {kPost, final_with(2, 12), {1}}, {kPost, final_with(3, 1), {2}}},
       {3}},
      {"a taken final no longer counts",
       {{kPost, final_with(1, 8)}, {kTake}, {kPost, final_with(2, 9)}, {kPost, final_with(3, 1)}},
       {2, 3}},
      {"interims and finals without audio do not count",
       {{kPost, final_with(1, 10)}, {kPost, interim(2, 20 * 16000)}, {kPost, final_job(3, 100)}},
       {1, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bound is given in samples: 160000, or 10 seconds at the 16000 per second that final_with
    // uses.
    Mailbox mailbox(MailboxConfig{10 * 16000});
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      // Which job comes out is not compared here; the take only has to free its share of the
      // bound.
      if (step.op == kTake) {
        EXPECT_TRUE(mailbox.take());
        continue;
      }
      const Posted posted = mailbox.submit(step.job);
      std::vector<uint32_t> dropped;
      for (const DecodeJob& d : posted.dropped) {
        dropped.push_back(d.utterance);
        EXPECT_EQ(d.audio_samples(), d.end);  // handed back with its audio
      }
      EXPECT_EQ(dropped, step.dropped);
      // `lost` concerns the job just posted, not the older ones it pushed out, so it stays false
      // even when `dropped` is filled.
      EXPECT_FALSE(posted.lost);
    }
    std::vector<uint32_t> left;
    for (const DecodeJob& j : take_all(mailbox)) left.push_back(j.utterance);
    EXPECT_EQ(left, c.left);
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
    // Holds a reference to the mailbox being drained, so process posts into the queue that
    // drain_jobs is working through.
    explicit Reposting(Mailbox& m) : mailbox(m) {}
    void process(const DecodeJob& job) override {
      seen.push_back(job);
      // Only utterance 1 triggers a post; without this condition each job would post another and
      // the drain would not end.
      if (job.utterance == 1) mailbox.submit(final_job(2, 1));
    }
    Mailbox& mailbox;
    std::vector<DecodeJob> seen;
  } reposting(mailbox);
  mailbox.submit(final_job(1, 5));
  drain_jobs(mailbox, reposting);
  EXPECT_EQ(reposting.seen, (std::vector<DecodeJob>{final_job(1, 5), final_job(2, 1)}));
}

// Jobs that were waiting before the break are not handed out either: the final and the interim
// posted first never reach take or drain_jobs.
TEST(Mailbox, BrokenLockDropsEverythingSilently) {
  Mailbox mailbox;
  mailbox.submit(final_job(1, 100));
  mailbox.submit(interim(2, 200));
  mailbox.mark_broken();
  EXPECT_TRUE(mailbox.broken());
  EXPECT_TRUE(mailbox.submit(final_job(3, 300)).lost);  // the poster learns of it
  EXPECT_FALSE(mailbox.take());
  EXPECT_TRUE(take_all(mailbox).empty());
  // Nothing sets this to true, so a next_job that waited for work or for stop would hang the test.
  const std::atomic<bool> stop{false};
  EXPECT_FALSE(mailbox.next_job(stop));  // returns at once, without stop
}

}  // namespace
}  // namespace rev
