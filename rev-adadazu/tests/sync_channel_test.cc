// The channel template and the named thread.
#include "sync/channel.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sync/named_thread.h"

namespace rev {
namespace {

using std::chrono::milliseconds;
using Status = ChannelReceiver<int>::Status;

// Items sent by several threads before the last sender goes are all
// received, each thread's in order, and only then does the channel close.
TEST(ChannelTest, ClosesWhenTheLastSenderGoesAfterDrainingWhatIsQueued) {
  auto [sender, receiver] = make_channel<int>();
  constexpr int kThreads = 3, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns a copy of the sender, so the channel can close only once these copies and
    // the original are all gone.
    threads.emplace_back([copy = sender, t] {
      // The value encodes its thread: 405 is item 5 of thread 2, so order can be checked per
      // thread however the sends interleave.
      for (int i = 0; i < kEach; ++i) copy.send(t * kEach + i);
    });
  }
  { auto gone = std::move(sender); }
  std::vector<int> next(kThreads, 0);
  int received = 0;
  for (;;) {
    // The long limit turns a close that never comes into a failed status check instead of an
    // endless wait.
    ChannelReceiver<int>::Received got = receiver.receive(milliseconds(10000));
    if (got.status == Status::kClosed) break;
    ASSERT_EQ(got.status, Status::kItem);
    const int t = *got.item / kEach;
    EXPECT_EQ(*got.item % kEach, next[t]++);
    ++received;
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(received, kThreads * kEach);
  EXPECT_EQ(receiver.receive().status, Status::kClosed);
}

TEST(ChannelTest, ReceiveTimesOutWhileASenderLivesAndAWakeEndsTheWait) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_EQ(receiver.receive(milliseconds(20)).status, Status::kTimeout);
  std::thread waker([&s = sender] {
    std::this_thread::sleep_for(milliseconds(30));
    s.wake();
  });
  EXPECT_EQ(receiver.receive(milliseconds(10000)).status, Status::kWoken);
  waker.join();
  // One wake ends one receive: with nothing queued and the sender still alive, the next call times
  // out at once.
  EXPECT_EQ(receiver.receive(milliseconds(0)).status, Status::kTimeout);
}

TEST(ChannelTest, ABoundedChannelDropsWhenFullAndSendsFailOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<std::string>(2);
  EXPECT_TRUE(sender.send("a"));
  EXPECT_TRUE(sender.send("b"));
  EXPECT_FALSE(sender.send("c"));
  // Removing "a" frees one of the two slots, so "d" fits behind "b"; the refused "c" is not
  // received below.
  receiver.discard_if([](const std::string& s) { return s == "a"; });
  EXPECT_TRUE(sender.send("d"));
  EXPECT_EQ(receiver.receive(milliseconds(0)).item, "b");
  EXPECT_EQ(receiver.receive(milliseconds(0)).item, "d");
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send("e"));
}

TEST(NamedThreadTest, TheThreadCarriesItsNameCutToTheSystemLimit) {
  // The longer name comes back as "stt-a-much-long": Linux thread names hold 15 characters and a
  // terminating null.
  for (const std::string name : {"stt-test", "stt-a-much-longer-name"}) {
    char seen[32] = {};
    std::expected<std::thread, std::error_code> thread = spawn_named(
        name, [&] { pthread_getname_np(pthread_self(), seen, sizeof seen); });
    ASSERT_TRUE(thread.has_value()) << thread.error().message();
    // The thread writes into this stack buffer, so it must end before seen is read.
    thread->join();
    EXPECT_EQ(std::string(seen), name.substr(0, 15));
  }
}

}  // namespace
}  // namespace rev
