/*
 * Tests the handle that queues events and the writer that passes them to a sink as text lines, in
 * order. Most tests spawn a writer on a shared recorder, send events, flush, and compare the
 * recorded lines with each event's own to_line. The flush has to come before the snapshot, because
 * sending does not wait for the sink. Other cases cover the thinning of level events, the end of
 * the writer once its handles are gone, and flush timeouts.
 */
#include "report/out.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rev {
namespace {

using std::chrono::milliseconds;

// Collects the lines the writer hands out; optionally slow, like a host that
// reads late.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  milliseconds delay{0};

  // The returned sink holds a shared reference, so the recorder outlives the test body if the
  // writer is still running. The reference count also shows when the writer has let go of its
  // sink.
  LineSink sink(const std::shared_ptr<Recorder>& self) {
    return [self](std::string_view line) {
      // Sleeps before taking the lock, so a slow sink does not block snapshot or wait_for_count.
      if (self->delay.count() > 0) std::this_thread::sleep_for(self->delay);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->lines.emplace_back(line);
      self->changed.notify_all();
    };
  }

  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }

  bool wait_for_count(size_t n, milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers spurious wakeups and lines that arrived before the wait began; the
    // result is false if fewer than n lines are there at the timeout.
    return changed.wait_for(lock, timeout, [&] { return lines.size() >= n; });
  }
};

stt::Event transcript(uint32_t id) {
  return stt::Event{stt::TranscriptEvent{id, "text " + std::to_string(id), true, "ko", id, id + 1}};
}

stt::Event state(stt::SidecarState s) { return stt::Event{stt::StateEvent{s, {}, {}, {}}}; }

stt::Event level(float rms) { return stt::Event{stt::LevelEvent{rms}}; }

// An upper bound for slow machines, not a delay: a flush that finishes sooner returns sooner.
constexpr milliseconds kWait{10000};

TEST(OutWriterTest, BurstIsWrittenCompletelyAndInOrder) {
  auto rec = std::make_shared<Recorder>();
  Out out = Out::spawn(rec->sink(rec));
  std::vector<std::string> expected;
  for (uint32_t i = 0; i < 1000; ++i) {
    stt::Event e = i % 3 == 0 ? state(stt::SidecarState::kListening) : transcript(i);
    // Rendered before the move below, which may leave the event empty.
    expected.push_back(e.to_line());
    out.send(std::move(e));
  }
  ASSERT_TRUE(out.flush(kWait));
  EXPECT_EQ(rec->snapshot(), expected);
}

TEST(OutWriterTest, EachSenderThreadKeepsItsOrder) {
  auto rec = std::make_shared<Recorder>();
  Out out = Out::spawn(rec->sink(rec));
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([copy = out, t] {
      // Each thread owns a block of 250 ids, so thread 2 sends 500 to 749 and the id alone tells
      // the sender.
      for (int i = 0; i < kEach; ++i) copy.send(transcript(static_cast<uint32_t>(t * kEach + i)));
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(out.flush(kWait));

  const std::vector<std::string> lines = rec->snapshot();
  ASSERT_EQ(lines.size(), size_t{kThreads * kEach});
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    // The quoted key with its colon is 14 characters long, so this is where the digits start.
    const size_t at = line.find("\"utteranceId\":") + 14;
    const int id = std::stoi(line.substr(at));
    // For example, id 613 gives thread 2 and position 113 within that thread.
    const int t = id / kEach;
    EXPECT_EQ(id % kEach, next[t]) << line;
    // Continues from the id just seen, so one gap gives one failure instead of failing every later
    // line of that thread.
    next[t] = id % kEach + 1;
  }
}

TEST(OutWriterTest, ThrottleDropsOnlyLevelEvents) {
  // A clock that never moves: after the first level event every further one
  // comes too soon, and nothing else may be held back.
  auto rec = std::make_shared<Recorder>();
  const auto frozen = std::chrono::steady_clock::now();
  Out out = Out::spawn(rec->sink(rec), [frozen] { return frozen; });
  out.send(level(0.5f));
  out.send(state(stt::SidecarState::kListening));
  out.send(level(0.25f));
  out.send(transcript(1));
  out.send(level(0.125f));
  ASSERT_TRUE(out.flush(kWait));
  EXPECT_EQ(rec->snapshot(),
            (std::vector<std::string>{level(0.5f).to_line(),
                                      state(stt::SidecarState::kListening).to_line(),
                                      transcript(1).to_line()}));
}

// The writer reads its clock once at its start and once per level event:
// a level meter on a jittery 100 ms schedule keeps every event, a backlog
// written out at once keeps one per 100 ms.
TEST(OutWriterTest, LevelEventsOnTimeAreWrittenABacklogIsThinned) {
  auto rec = std::make_shared<Recorder>();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::chrono::microseconds> readings = {std::chrono::microseconds(0)};
  // The step from 112 to 195 is only 83 ms, yet that event must be kept: a plain minimum of 100 ms
  // since the last written event would fail here.
  for (int ms : {0, 112, 195, 318, 400}) readings.push_back(milliseconds(ms));
  for (int i = 0; i < 40; ++i) readings.push_back(milliseconds(1000) + std::chrono::microseconds(10 * i));
  auto next = std::make_shared<size_t>(0);
  // One reading for the start and 45 for the events use up all 46 entries; an extra clock read
  // would make at() throw. The index is shared so that copies of the clock advance together.
  Out out = Out::spawn(rec->sink(rec), [=] { return start + readings.at((*next)++); });
  std::vector<std::string> expected;
  for (int i = 0; i < 45; ++i) {
    const stt::Event e = level(static_cast<float>(i) / 64.0f);
    if (i < 6) expected.push_back(e.to_line());  // the five on time and the backlog's first
    out.send(e);
  }
  ASSERT_TRUE(out.flush(kWait));
  EXPECT_EQ(rec->snapshot(), expected);
}

TEST(OutWriterTest, LevelThenStateShortlyAfterAreBothWritten) {
  auto rec = std::make_shared<Recorder>();
  Out out = Out::spawn(rec->sink(rec));
  out.send(level(0.5f));
  std::this_thread::sleep_for(milliseconds(10));
  out.send(state(stt::SidecarState::kIdle));
  ASSERT_TRUE(out.flush(kWait));
  EXPECT_EQ(rec->snapshot(), (std::vector<std::string>{level(0.5f).to_line(),
                                                       state(stt::SidecarState::kIdle).to_line()}));
}

TEST(OutWriterTest, DroppingTheLastCopyDrainsTheQueueAndEndsTheWriter) {
  auto rec = std::make_shared<Recorder>();
  // Slows the sink so that lines are still queued when both handles go out of scope.
  rec->delay = milliseconds(1);
  {
    Out out = Out::spawn(rec->sink(rec));
    Out copy = out;
    for (uint32_t i = 0; i < 100; ++i) copy.send(transcript(i));
  }
  // No handle is left to flush, so the test waits on the recorder itself.
  ASSERT_TRUE(rec->wait_for_count(100, kWait));
  // The writer owns the sink (and so a reference to the recorder) until it
  // ends.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // The last line is recorded before the writer releases its sink, so the count may drop a little
  // later and has to be polled.
  while (rec.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(rec.use_count(), 1);
  const std::vector<std::string> lines = rec->snapshot();
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.back(), transcript(99).to_line());
}

TEST(OutWriterTest, FlushWaitsForASlowWriter) {
  auto rec = std::make_shared<Recorder>();
  // Fifty lines take at least 100 ms, so a flush that returned early would leave the snapshot
  // short.
  rec->delay = milliseconds(2);
  Out out = Out::spawn(rec->sink(rec));
  for (uint32_t i = 0; i < 50; ++i) out.send(transcript(i));
  ASSERT_TRUE(out.flush(kWait));
  EXPECT_EQ(rec->snapshot().size(), 50u);
}

TEST(OutWriterTest, FlushGivesUpAfterItsTimeout) {
  auto rec = std::make_shared<Recorder>();
  std::mutex gate;
  // Holding the gate blocks the sink on its first line, so the short flush below must time out.
  std::unique_lock<std::mutex> closed(gate);
  Out out = Out::spawn([&gate, rec](std::string_view line) {
    std::lock_guard<std::mutex> lock(gate);
    rec->lines.emplace_back(line);
  });
  out.send(transcript(1));
  EXPECT_FALSE(out.flush(milliseconds(20)));
  closed.unlock();
  // A timed-out flush does not spoil the writer: once the gate opens, the pending line is finished
  // and a new flush succeeds.
  EXPECT_TRUE(out.flush(kWait));
}

TEST(OutWriterTest, HandleWithoutWriterDiscards) {
  Out out;
  out.send(transcript(1));
  // With no writer nothing is pending, so even a zero timeout succeeds.
  EXPECT_TRUE(out.flush(milliseconds(0)));
}

}  // namespace
}  // namespace rev
