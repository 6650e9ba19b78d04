// The bounded audio queue and the capture-event queue.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>

#include "capture/audio_queue.h"
#include "capture/capture_event.h"

namespace rev {
namespace {

using std::chrono::milliseconds;
using Status = AudioReceiver::Status;

// Everything runs on one thread and nothing drains the queue while it fills, so a put that waited
// for room would hang the test.
TEST(AudioQueueTest, HoldsSixtyFourEntriesAndDropsTheRestWithoutWaiting) {
  auto [sender, receiver] = make_audio_queue();
  // Entry i holds the single sample i, so the reads below check order as well as number: the
  // fourth must give 3.0.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(sender.try_put({float(i)}));
  EXPECT_FALSE(sender.try_put({99.0f}));
  EXPECT_FALSE(sender.try_put({}));  // the failure signal is lost too ...
  sender.raise_failure();            // ... the flag is not

  for (int i = 0; i < 64; ++i) {
    const AudioReceiver::Received got = receiver.receive(milliseconds(0));
    ASSERT_EQ(got.status, Status::kEntry);
    EXPECT_EQ(got.samples, std::vector<float>{float(i)});
  }
  // The sender still lives, so an empty queue times out instead of reporting kClosed. It also
  // shows that neither refused entry got in.
  EXPECT_EQ(receiver.receive(milliseconds(20)).status, Status::kTimeout);
  // Taking the flag clears it, hence the false on the second call. A sender not made by for_stream
  // belongs to stream 0.
  EXPECT_TRUE(receiver.take_failure(0));
  EXPECT_FALSE(receiver.take_failure(0));
}

TEST(AudioQueueTest, EmptyEntriesArriveInOrderAndDiscardForgetsEverything) {
  auto [sender, receiver] = make_audio_queue();
  sender.try_put({1.0f});
  sender.try_put({});
  AudioReceiver::Received first = receiver.receive(milliseconds(0));
  AudioReceiver::Received second = receiver.receive(milliseconds(0));
  EXPECT_EQ(first.samples, std::vector<float>{1.0f});
  // The status alone tells an empty entry from a timeout, so a reader has to look at the samples
  // as well.
  EXPECT_EQ(second.status, Status::kEntry);
  EXPECT_TRUE(second.samples.empty());

  sender.try_put({2.0f});
  sender.raise_failure();
  receiver.discard(0);
  EXPECT_EQ(receiver.receive(milliseconds(0)).status, Status::kTimeout);
  EXPECT_FALSE(receiver.take_failure(0));
}

// Two streams that run at once (a device switch) share the queue: their
// entries keep the order they came in, each stamped with its stream and
// arrival, and a failure or a discard concerns one stream only.
TEST(AudioQueueTest, StreamsShareTheQueueAndFailAndAreDiscardedApart) {
  auto [sender, receiver] = make_audio_queue();
  const AudioSender old_stream = sender.for_stream(1);
  // Deriving from a sender that already has a stream replaces the number, giving 2, and still
  // feeds the same queue.
  const AudioSender new_stream = old_stream.for_stream(2);
  EXPECT_EQ(new_stream.stream(), 2u);
  const auto before = std::chrono::steady_clock::now();
  old_stream.try_put({1.0f});
  new_stream.try_put({2.0f});
  old_stream.try_put({3.0f});
  const auto after = std::chrono::steady_clock::now();
  std::vector<std::pair<uint32_t, float>> seen;
  // Two of the three entries are read here; 3.0 of stream 1 stays queued for the discard below.
  for (int i = 0; i < 2; ++i) {
    const AudioReceiver::Received got = receiver.receive(milliseconds(0));
    ASSERT_EQ(got.status, Status::kEntry);
    EXPECT_GE(got.at, before);
    EXPECT_LE(got.at, after);
    seen.emplace_back(got.stream, got.samples.at(0));
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, float>>{{1, 1.0f}, {2, 2.0f}}));

  old_stream.raise_failure();
  EXPECT_FALSE(receiver.take_failure(2));
  new_stream.try_put({4.0f});
  // The queue holds 3.0 of stream 1 ahead of 4.0 of stream 2, so the discard has to remove the
  // front entry and keep the one behind it.
  receiver.discard(1);  // the old stream's last entry and its failure go
  EXPECT_FALSE(receiver.take_failure(1));
  const AudioReceiver::Received left = receiver.receive(milliseconds(0));
  EXPECT_EQ(left.stream, 2u);
  EXPECT_EQ(left.samples, std::vector<float>{4.0f});
  EXPECT_EQ(receiver.receive(milliseconds(0)).status, Status::kTimeout);
}

TEST(AudioQueueTest, AWakeEndsTheWaitWithoutAnEntry) {
  auto queue = make_audio_queue();
  AudioReceiver receiver = std::move(queue.second);
  // This is a copy, and queue.first lives on too, so no wait in this test can end with kClosed.
  const AudioSender sender = queue.first;
  std::thread waker([&] {
    std::this_thread::sleep_for(milliseconds(30));
    sender.wake();
  });
  // The limit is far above the waker's 30 ms, so a lost wake shows up as kTimeout.
  EXPECT_EQ(receiver.receive(milliseconds(5000)).status, Status::kWoken);
  waker.join();
  sender.wake();  // before the wait: the next one returns at once
  EXPECT_EQ(receiver.receive(milliseconds(5000)).status, Status::kWoken);
  sender.try_put({1.0f});
  sender.wake();  // an entry comes first, and the wake is spent with it
  EXPECT_EQ(receiver.receive(milliseconds(0)).status, Status::kEntry);
  EXPECT_EQ(receiver.receive(milliseconds(0)).status, Status::kTimeout);
}

TEST(AudioQueueTest, WakesTheWaiterAndClosesWhenNoSenderIsLeft) {
  auto queue = make_audio_queue();
  AudioReceiver receiver = std::move(queue.second);
  // The closure owns the only sender, which goes away with the thread; a sender left in this scope
  // would keep the queue open.
  std::thread producer([sender = std::move(queue.first)] {
    std::this_thread::sleep_for(milliseconds(30));
    sender.try_put({0.5f});
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.receive(milliseconds(5000)).status, Status::kEntry);
  // Staying under the 5 s limit shows that the put itself ended the wait, not the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(4000));
  producer.join();
  EXPECT_EQ(receiver.receive(milliseconds(5000)).status, Status::kClosed);
}

TEST(AudioQueueTest, SendersFailOnceTheReceiverIsGone) {
  auto queue = make_audio_queue();
  { AudioReceiver gone = std::move(queue.second); }
  // queue.second is only a moved-from receiver by now and does not keep the queue open.
  EXPECT_FALSE(queue.first.try_put({1.0f}));
}

TEST(CaptureEventQueueTest, DeliversInOrderAndClosesWithTheLastSender) {
  auto queue = make_capture_event_queue();
  CaptureEventReceiver receiver = std::move(queue.second);
  {
    CaptureEventSender sender = std::move(queue.first);
    CaptureEventSender copy = sender;
    EXPECT_TRUE(sender.send(CaptureOpened{"mic"}));
    EXPECT_TRUE(copy.send(CaptureFailed{stt::ErrorCode::kMicPermission, "denied"}));
  }
  // Both senders are already gone, yet the events they queued are still delivered; kClosed comes
  // only after the last of them.
  auto first = receiver.receive(milliseconds(0));
  ASSERT_EQ(first.status, CaptureEventReceiver::Status::kEvent);
  EXPECT_EQ(std::get<CaptureOpened>(first.event).device_name, "mic");
  auto second = receiver.try_receive();
  ASSERT_EQ(second.status, CaptureEventReceiver::Status::kEvent);
  EXPECT_EQ(std::get<CaptureFailed>(second.event).message, "denied");
  EXPECT_EQ(receiver.receive(milliseconds(5000)).status, CaptureEventReceiver::Status::kClosed);
}

TEST(CaptureEventQueueTest, TimesOutWhileTheSenderLives) {
  // The sender is never used but has to stay in scope: without it both calls would report kClosed.
  auto [sender, receiver] = make_capture_event_queue();
  EXPECT_EQ(receiver.receive(milliseconds(20)).status, CaptureEventReceiver::Status::kTimeout);
  EXPECT_EQ(receiver.try_receive().status, CaptureEventReceiver::Status::kTimeout);
}

}  // namespace
}  // namespace rev
