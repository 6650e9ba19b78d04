// The capture thread's decisions on a scripted audio layer, with its timing
// scaled down ten times.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>
#include <variant>

#include "capture/bus_feed.h"
#include "capture/capture_thread.h"
#include "capture/device_change.h"
#include "capture/device_switch.h"
#include "capture/handover.h"
#include "support/stderr_capture.h"

namespace rev {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const CaptureTiming kFast{.wait = milliseconds(10),
                          .device_check_every = milliseconds(200),
                          .first_reopen_delay = milliseconds(100),
                          .max_reopen_delay = milliseconds(400),
                          .handover_wait = milliseconds(100)};

// Counts itself in a counter owned by the layer, so a test can tell whether the capture thread has
// let go of a stream. It holds a reference, so the layer has to outlive every stream it hands out.
class FakeStream : public InputStream {
 public:
  explicit FakeStream(std::atomic<int>& live) : live_(live) { ++live_; }
  ~FakeStream() override { --live_; }

 private:
  std::atomic<int>& live_;
};

// Opens succeed or fail as scripted (the last result repeats); the test
// feeds the opened stream through the sender the layer was given.
class FakeLayer : public InputLayer {
 public:
  struct Device {
    std::string name;
    uint32_t rate;
  };
  using Result = std::expected<Device, OpenError>;

  // The script needs at least one result, because open_input reads its last element without
  // checking for an empty deque.
  explicit FakeLayer(std::vector<Result> script) : script_(script.begin(), script.end()) {}

  OpenResult open_input(const std::optional<std::string>& name,
                        const AudioSender& sender) override {
    std::unique_lock lock(mutex_);
    opens_.push_back(Clock::now());
    wanted_.push_back(name);
    const Result result = script_.size() > 1 ? script_.front() : script_.back();
    if (script_.size() > 1) script_.pop_front();
    if (open_delay_.count() > 0) {
      const milliseconds delay = open_delay_;
      lock.unlock();
      std::this_thread::sleep_for(delay);
      lock.lock();
    }
    if (!result) return std::unexpected(result.error());
    senders_.push_back(sender);
    return OpenStream{result->name, std::make_unique<FakeStream>(live), result->rate};
  }
  bool has_input_device(const std::string& name) override {
    std::lock_guard lock(mutex_);
    return devices_.contains(name);
  }
  std::optional<std::string> default_input_name() override {
    std::lock_guard lock(mutex_);
    return default_;
  }

  void set_devices(std::set<std::string> devices, std::optional<std::string> fallback) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
    default_ = std::move(fallback);
  }
  // Opens from now on take this long.
  void set_open_delay(milliseconds delay) {
    std::lock_guard lock(mutex_);
    open_delay_ = delay;
  }
  // The sender of the latest stream opened, or of the i-th.
  AudioSender sender() {
    std::lock_guard lock(mutex_);
    return senders_.back();
  }
  AudioSender sender(size_t i) {
    std::lock_guard lock(mutex_);
    return senders_.at(i);
  }
  std::vector<Clock::time_point> opens() {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  std::vector<std::optional<std::string>> wanted() {
    std::lock_guard lock(mutex_);
    return wanted_;
  }

  // Atomic because it changes without the mutex when a stream is destroyed, while a test may be
  // reading it.
  std::atomic<int> live{0};

 private:
  std::mutex mutex_;
  std::deque<Result> script_;
  std::vector<Clock::time_point> opens_;
  std::vector<std::optional<std::string>> wanted_;
  std::vector<AudioSender> senders_;
  milliseconds open_delay_{0};
  std::set<std::string> devices_;
  std::optional<std::string> default_;
};

// A scripted open that fails with `message` and `code`.
FakeLayer::Result refused(std::string message,
                          stt::ErrorCode code = stt::ErrorCode::kMicUnavailable) {
  return std::unexpected(OpenError{code, std::move(message)});
}

// A capture thread on a fake layer and its shared inputs.
struct Harness {
  explicit Harness(std::vector<FakeLayer::Result> script,
                   std::optional<std::string> wanted_name = std::nullopt,
                   const CaptureTiming& timing = kFast)
      : layer(std::move(script)), wanted(std::make_shared<WantedDevice>(std::move(wanted_name))) {
    auto [sender, receiver] = make_capture_event_queue();
    events.emplace(std::move(receiver));
    thread = spawn_capture(bus, stop, std::move(sender), wanted, layer, timing);
  }
  ~Harness() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }

  CaptureEvent next_event(milliseconds timeout = milliseconds(3000)) {
    CaptureEventReceiver::Received got = events->receive(timeout);
    EXPECT_EQ(got.status, CaptureEventReceiver::Status::kEvent);
    return got.event;
  }
  bool wait_head(uint64_t head, milliseconds timeout = milliseconds(2000)) {
    return wait_until([&] { return bus->head() == head; }, timeout);
  }
  bool wait_until(const std::function<bool()>& done, milliseconds timeout = milliseconds(2000)) {
    const auto until = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }
  std::vector<float> bus_audio(uint64_t from, uint64_t to) {
    auto guard = bus->lock();
    return guard.ring()->slice(from, to).value();
  }

  FakeLayer layer;
  std::shared_ptr<AudioBus> bus = AudioBus::create(AudioBus::kSessionSeconds);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<WantedDevice> wanted;
  std::optional<CaptureEventReceiver> events;
  std::thread thread;
};

// The values repeat every 100 samples and stay between 0 and 0.099 at the default step, quiet
// enough for the gain control to leave them alone.
std::vector<float> ramp(size_t n, float step = 0.001f) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = step * static_cast<float>(i % 100);
  return x;
}

TEST(CaptureLoopTest, AFailedFirstOpenIsReportedAndEndsTheThread) {
  struct Case {
    FakeLayer::Result open;
    stt::ErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {refused("default input config: Permission denied", stt::ErrorCode::kMicPermission),
       stt::ErrorCode::kMicPermission, "default input config: Permission denied"},
      {refused("no default input device"), stt::ErrorCode::kMicUnavailable,
       "no default input device"},
      {FakeLayer::Device{"mic", 0}, stt::ErrorCode::kMicUnavailable, "resampler: device rate 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Harness h({c.open});
    const CaptureEvent event = h.next_event();
    ASSERT_TRUE(std::holds_alternative<CaptureFailed>(event));
    EXPECT_EQ(std::get<CaptureFailed>(event).code, c.code);
    EXPECT_EQ(std::get<CaptureFailed>(event).message, c.message);
    h.thread.join();  // ends by itself
    EXPECT_EQ(h.layer.live.load(), 0);
    EXPECT_EQ(h.events->receive(milliseconds(100)).status, CaptureEventReceiver::Status::kClosed);
  }
}

// At the bus rate there is no converter and therefore no block size to fill: 160 samples move the
// head to 160, and the odd 37 move it to 197 at once.
TEST(CaptureLoopTest, SixteenKilohertzBuffersReachTheBusWhole) {
  Harness h({FakeLayer::Device{"mic", 16000}}, "mic");
  const CaptureEvent event = h.next_event();
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(event));
  EXPECT_EQ(std::get<CaptureOpened>(event).device_name, "mic");
  const std::vector<float> first = ramp(160), second = ramp(37);
  h.layer.sender().try_put(first);
  ASSERT_TRUE(h.wait_head(160));
  h.layer.sender().try_put(second);
  ASSERT_TRUE(h.wait_head(197));
  // Quiet audio: the gain control leaves it as it is.
  std::vector<float> both = first;
  both.insert(both.end(), second.begin(), second.end());
  // The ring is reached through the guard, which keeps the bus locked while the slice is compared.
  auto guard = h.bus->lock();
  EXPECT_EQ(guard.ring()->slice(0, 197).value(), both);
}

TEST(CaptureLoopTest, FortyEightKilohertzWaitsForWholeConverterBlocks) {
  Harness h({FakeLayer::Device{"mic", 48000}});
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  // Two buffers, 960 samples, complete no converter block. The failure
  // signal behind them shows they were taken; the reopen drops them.
  for (int i = 0; i < 2; ++i) h.layer.sender().try_put(ramp(480));
  // An empty entry is the stream's failure signal. It queues behind the two buffers, so by the
  // time the reopen is reported both have been handled.
  h.layer.sender().try_put({});
  ASSERT_TRUE(std::holds_alternative<CaptureReopened>(h.next_event()));
  EXPECT_EQ(h.bus->head(), 0u);

  // On the new stream, three such buffers complete the first block.
  for (int i = 0; i < 3; ++i) h.layer.sender().try_put(ramp(480));
  // Polls up to two seconds for any output instead of using wait_head, because the exact number of
  // samples from the first block is not fixed here.
  for (int i = 0; i < 1000 && h.bus->head() == 0; ++i) std::this_thread::sleep_for(milliseconds(2));
  EXPECT_GT(h.bus->head(), 0u);
  // One block of 1024 samples at 48 kHz gives at most 341 at 16 kHz. Had the 960 old samples
  // survived the reopen, 960 + 1440 = 2400 would fill two blocks and could exceed this bound.
  EXPECT_LE(h.bus->head(), 1024u / 3);
}

// Buffers the stream queued before it failed all reach the bus before the
// reopen, also when the failure signal was lost to a full queue and only
// the failure flag tells. Meanwhile the bus lock is held, so the thread
// stops at its first buffer and the rest wait in the queue.
TEST(CaptureLoopTest, EveryBufferQueuedBeforeAFailureReachesTheBus) {
  // With room in the queue, 6 buffers go in and the empty entry still fits. In the full case 65
  // buffers are sent, 64 waiting and one in the thread's hands, and the empty entry is refused.
  // The head must end at 960 and 10400.
  for (const bool queue_full : {false, true}) {
    SCOPED_TRACE(queue_full ? "queue full" : "signal queued");
    Harness h({FakeLayer::Device{"mic", 16000}});
    ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
    const AudioSender sender = h.layer.sender();
    size_t buffers = 0;
    {
      // The guard's scope has to close before the wait for the reopen, since the thread cannot
      // write its first buffer while the test holds the bus.
      AudioBus::Guard held = h.bus->lock();
      const size_t wanted = queue_full ? kAudioQueueEntries + 1 : 6;  // one taken, the rest wait
      const auto until = Clock::now() + milliseconds(3000);
      // A refused put is retried: the last buffer of the full case only fits after the thread has
      // taken the first one out. The deadline keeps a stuck thread from hanging the test.
      while (buffers < wanted && Clock::now() < until) {
        if (sender.try_put(ramp(160))) {
          ++buffers;
        } else {
          std::this_thread::sleep_for(milliseconds(1));
        }
      }
      ASSERT_EQ(buffers, wanted);
      // The stream's error callback: the signal, then the flag.
      EXPECT_EQ(sender.try_put({}), !queue_full);
      sender.raise_failure();
    }
    ASSERT_TRUE(std::holds_alternative<CaptureReopened>(h.next_event()));
    EXPECT_EQ(h.bus->head(), buffers * 160);
  }
}

TEST(CaptureLoopTest, AFailingReopenRetriesAfterOneTwoAndThenFourUnits) {
  testing::StderrCapture err;
  Harness h({FakeLayer::Device{"mic", 16000}, refused("boom")}, "mic");
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  const auto failed_at = Clock::now();
  h.layer.sender().try_put({});  // the stream failed
  ASSERT_TRUE(err.wait_for("reopen failed: boom", milliseconds(3000), 3));
  h.stop->store(true);  // during the third delay: one more attempt, then the end
  h.thread.join();

  const std::vector<Clock::time_point> opens = h.layer.opens();
  ASSERT_EQ(opens.size(), 5u);  // the first open and four attempts
  const int expected_ms[] = {100, 300, 700, 1100};
  for (size_t i = 0; i < 4; ++i) {
    const auto at = std::chrono::duration_cast<milliseconds>(opens[i + 1] - failed_at).count();
    EXPECT_GE(at, expected_ms[i] - 5) << i;
    EXPECT_LE(at, expected_ms[i] + 150) << i;
  }
  EXPECT_EQ(err.count("[REV-ADADAZU] reopen failed: boom\n"), 4u);
  for (const auto& name : h.layer.wanted()) EXPECT_EQ(name, "mic");
  EXPECT_EQ(h.layer.live.load(), 0);
  // The outage was reported once, at its first failed attempt.
  const CaptureEvent away = h.next_event();
  ASSERT_TRUE(std::holds_alternative<CaptureUnavailable>(away));
  EXPECT_EQ(std::get<CaptureUnavailable>(away).message, "boom");
  EXPECT_EQ(h.events->receive(milliseconds(100)).status, CaptureEventReceiver::Status::kClosed);
}

TEST(CaptureLoopTest, EachOutageIsReportedOnceBeforeItsReopen) {
  testing::StderrCapture err;
  Harness h({FakeLayer::Device{"mic", 16000}, refused("unplugged"),
             refused("unplugged"), FakeLayer::Device{"mic", 16000},
             refused("busy"), FakeLayer::Device{"mic", 16000}});
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  std::vector<std::string> seen;
  for (int outage = 0; outage < 2; ++outage) {
    h.layer.sender().try_put({});  // the stream failed
    for (int i = 0; i < 2; ++i) {
      const CaptureEvent event = h.next_event();
      if (const auto* away = std::get_if<CaptureUnavailable>(&event)) {
        seen.push_back("unavailable " + away->message);
      } else if (const auto* back = std::get_if<CaptureReopened>(&event)) {
        seen.push_back("reopened " + back->device_name);
      }
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"unavailable unplugged", "reopened mic",
                                            "unavailable busy", "reopened mic"}));
  EXPECT_EQ(err.count("reopen failed"), 3u);
}

// A choice the host makes while reopen attempts keep failing is followed
// by the next attempt, with the delays unchanged; once open there, the
// device check finds nothing more to do.
TEST(CaptureLoopTest, EachReopenAttemptOpensTheDeviceWantedThen) {
  using Name = std::optional<std::string>;
  for (const Name& next : {Name("B"), Name()}) {
    SCOPED_TRACE(next.value_or("default"));
    testing::StderrCapture err;
    const std::string opened_as = next.value_or("default");
    Harness h({FakeLayer::Device{"A", 16000}, refused("A is gone"),
               refused("A is gone"), FakeLayer::Device{opened_as, 16000}},
              "A");
    ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
    const auto failed_at = Clock::now();
    h.layer.sender().try_put({});
    ASSERT_TRUE(err.wait_for("reopen failed: A is gone", milliseconds(3000), 1));
    h.wanted->set(next);

    ASSERT_TRUE(std::holds_alternative<CaptureUnavailable>(h.next_event()));
    const CaptureEvent event = h.next_event();
    ASSERT_TRUE(std::holds_alternative<CaptureReopened>(event));
    EXPECT_EQ(std::get<CaptureReopened>(event).device_name, opened_as);
    EXPECT_EQ(h.layer.wanted(), (std::vector<Name>{"A", "A", next, next}));
    const std::vector<Clock::time_point> opens = h.layer.opens();
    ASSERT_EQ(opens.size(), 4u);
    const int expected_ms[] = {100, 300, 700};
    for (size_t i = 0; i < 3; ++i) {
      const auto at = std::chrono::duration_cast<milliseconds>(opens[i + 1] - failed_at).count();
      EXPECT_GE(at, expected_ms[i] - 5) << i;
      EXPECT_LE(at, expected_ms[i] + 150) << i;
    }
    std::this_thread::sleep_for(milliseconds(500));  // two device checks
    EXPECT_EQ(h.layer.opens().size(), 4u);
  }
}

// The second result opens a device whose rate of 0 allows no converter. Such an attempt gives
// neither an event nor a line on stderr, so the next event is already the reopen by the third
// result.
TEST(CaptureLoopTest, AReopenWithoutConverterRetriesSilentlyAndDropsOldBuffers) {
  testing::StderrCapture err;
  Harness h({FakeLayer::Device{"mic", 16000}, FakeLayer::Device{"odd", 0},
             FakeLayer::Device{"mic", 16000}});
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  h.layer.sender().try_put(ramp(160));
  ASSERT_TRUE(h.wait_head(160));
  const AudioSender old = h.layer.sender();
  const auto failed_at = Clock::now();
  old.try_put({});
  // These are queued behind the failure signal, unlike buffers sent before it, which still reach
  // the bus.
  for (int i = 0; i < 3; ++i) old.try_put(ramp(160));  // late buffers of the failed stream

  const CaptureEvent event = h.next_event();
  ASSERT_TRUE(std::holds_alternative<CaptureReopened>(event));
  EXPECT_EQ(std::get<CaptureReopened>(event).device_name, "mic");
  const std::vector<Clock::time_point> opens = h.layer.opens();
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_GE(opens[2] - failed_at, milliseconds(195));  // the delay did not grow
  EXPECT_LE(opens[2] - failed_at, milliseconds(350));
  EXPECT_EQ(err.text(), "");
  // Both the failed stream and the one without a converter are closed; only the third is left.
  EXPECT_EQ(h.layer.live.load(), 1);

  h.layer.sender().try_put(ramp(50));
  // 160 samples from before the failure plus 50 new ones. Any late buffer let through would add
  // 160 and carry the head past 210, and wait_head would fail.
  ASSERT_TRUE(h.wait_head(210));  // positions go on; nothing of the old stream
}

TEST(CaptureLoopTest, TheFailureFlagAloneLeadsToAReopen) {
  Harness h({FakeLayer::Device{"mic", 16000}});
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  // No entry is queued to carry the news, so the thread has to look at the flag by itself.
  h.layer.sender().raise_failure();  // as when the empty entry met a full queue
  ASSERT_TRUE(std::holds_alternative<CaptureReopened>(h.next_event()));
}

// A device change while the stream is healthy: the new device opens while
// the old one goes on feeding the bus, and takes over at its first buffer;
// what the old stream sends after that never reaches the bus.
TEST(CaptureLoopTest, ASwitchOpensTheNewDeviceBesideTheOldOne) {
  Harness h({FakeLayer::Device{"A", 16000}, FakeLayer::Device{"B", 16000}}, "A");
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  const AudioSender a = h.layer.sender(0);
  a.try_put(ramp(160));
  ASSERT_TRUE(h.wait_head(160));
  h.wanted->set("B");
  ASSERT_TRUE(h.wait_until([&] { return h.layer.live.load() == 2; }));
  EXPECT_EQ(h.layer.wanted()[1], "B");
  a.try_put(ramp(160));
  ASSERT_TRUE(h.wait_head(320));
  EXPECT_EQ(h.events->receive(milliseconds(50)).status, CaptureEventReceiver::Status::kTimeout);

  // Later than the old stream's last buffer ended: B's buffer is new audio.
  std::this_thread::sleep_for(milliseconds(30));
  const AudioSender b = h.layer.sender(1);
  b.try_put(ramp(160, 0.002f));
  const CaptureEvent event = h.next_event();
  ASSERT_TRUE(std::holds_alternative<CaptureReopened>(event));
  EXPECT_EQ(std::get<CaptureReopened>(event).device_name, "B");
  ASSERT_TRUE(h.wait_head(480));
  EXPECT_EQ(h.layer.live.load(), 1);
  a.try_put(ramp(160));  // late, from the released stream
  b.try_put(ramp(50));
  ASSERT_TRUE(h.wait_head(530));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(h.bus->head(), 530u);
  EXPECT_EQ(h.bus_audio(320, 480), ramp(160, 0.002f));
  EXPECT_EQ(h.layer.opens().size(), 2u);
}

// The new stream's first buffer began before the old stream's last one
// ended: only its part after that reaches the bus, so nothing is heard
// twice.
TEST(CaptureLoopTest, TheNewStreamTakesUpWhereTheOldOneEnded) {
  Harness h({FakeLayer::Device{"A", 16000}, FakeLayer::Device{"B", 16000}}, "A");
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  h.wanted->set("B");
  ASSERT_TRUE(h.wait_until([&] { return h.layer.live.load() == 2; }));
  h.layer.sender(0).try_put(ramp(160));
  ASSERT_TRUE(h.wait_head(160));
  // A second of audio that arrived just after the old stream's buffer:
  // nearly all of it overlaps what the old stream delivered.
  std::vector<float> second(16000);
  for (size_t i = 0; i < second.size(); ++i) second[i] = 0.0001f * static_cast<float>(i % 300);
  h.layer.sender(1).try_put(second);
  ASSERT_TRUE(std::holds_alternative<CaptureReopened>(h.next_event()));
  ASSERT_TRUE(h.wait_until([&] { return h.bus->head() > 160; }));
  const uint64_t head = h.bus->head();
  EXPECT_LT(head - 160, 8000u);  // unless the test was held up for half a second
  EXPECT_EQ(h.bus_audio(160, head),
            std::vector<float>(second.end() - static_cast<std::ptrdiff_t>(head - 160),
                               second.end()));
}

// The host's choice is acted on at once, not at the next device check or
// after the current wait for audio (here 5 s, with no audio coming).
TEST(CaptureLoopTest, AChangeOfTheWantedDeviceWakesTheThread) {
  CaptureTiming slow = kFast;
  slow.wait = milliseconds(5000);
  slow.device_check_every = milliseconds(60000);
  Harness h({FakeLayer::Device{"A", 16000}, FakeLayer::Device{"B", 16000}}, "A", slow);
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  std::this_thread::sleep_for(milliseconds(50));  // into its wait
  const auto changed = Clock::now();
  h.wanted->set("B");
  ASSERT_TRUE(h.wait_until([&] { return h.layer.opens().size() == 2; }, milliseconds(4000)));
  EXPECT_LT(h.layer.opens()[1] - changed, milliseconds(2500));
  h.stop->store(true);
  h.layer.sender(0).wake();
}

// A switch that cannot be made beside the old stream (the new device does
// not open, or fails before it delivers) closes the old stream and
// reopens at once, not after the reopen delay of a failed stream.
TEST(CaptureLoopTest, ASwitchThatFailsClosesTheOldStreamAndReopensAtOnce) {
  struct Case {
    const char* what;
    FakeLayer::Result second_open;
    std::string line;
  };
  const Case cases[] = {
      {"the open fails", refused("B is busy"),
       "[REV-ADADAZU] switch to \"B\" failed: B is busy; closing \"A\" first\n"},
      {"the stream fails", FakeLayer::Device{"B", 16000},
       "[REV-ADADAZU] switch to \"B\" failed: the stream failed before it delivered; closing "
       "\"A\" first\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::StderrCapture err;
    CaptureTiming timing = kFast;
    timing.first_reopen_delay = milliseconds(3000);
    Harness h({FakeLayer::Device{"A", 16000}, c.second_open, FakeLayer::Device{"B", 16000}}, "A",
              timing);
    ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
    const auto changed = Clock::now();
    h.wanted->set("B");
    if (c.second_open) {
      ASSERT_TRUE(h.wait_until([&] { return h.layer.live.load() == 2; }));
      h.layer.sender(1).try_put({});
    }
    const CaptureEvent event = h.next_event();
    ASSERT_TRUE(std::holds_alternative<CaptureReopened>(event));
    EXPECT_EQ(std::get<CaptureReopened>(event).device_name, "B");
    EXPECT_LT(Clock::now() - changed, milliseconds(2500));
    EXPECT_EQ(h.layer.wanted(), (std::vector<std::optional<std::string>>{"A", "B", "B"}));
    EXPECT_EQ(h.layer.live.load(), 1);
    EXPECT_EQ(err.text(), c.line);
  }
}

// A new device that stays silent still takes over, after handover_wait;
// its first buffer, when it comes, is new audio.
TEST(CaptureLoopTest, ASilentNewDeviceTakesOverAfterTheHandoverWait) {
  Harness h({FakeLayer::Device{"A", 16000}, FakeLayer::Device{"B", 16000}}, "A");
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  h.wanted->set("B");
  ASSERT_TRUE(h.wait_until([&] { return h.layer.live.load() == 2; }));
  const auto opened = Clock::now();
  h.layer.sender(0).try_put(ramp(160));
  ASSERT_TRUE(std::holds_alternative<CaptureReopened>(h.next_event()));
  EXPECT_GE(Clock::now() - opened, milliseconds(95));
  EXPECT_EQ(h.bus->head(), 160u);
  EXPECT_EQ(h.layer.live.load(), 1);
  std::this_thread::sleep_for(milliseconds(20));
  h.layer.sender(1).try_put(ramp(160));
  ASSERT_TRUE(h.wait_head(320));
}

// A new stream that starts with digital silence (a sound server's plugin
// before its source is linked) has not begun to deliver: the old stream
// goes on feeding the bus until the new one's first sound, and none of the
// new stream's leading zeros reach the bus.
TEST(CaptureLoopTest, TheNewStreamsLeadingDigitalSilenceIsNotTakenUp) {
  CaptureTiming timing = kFast;
  timing.handover_wait = milliseconds(2000);
  Harness h({FakeLayer::Device{"A", 16000}, FakeLayer::Device{"B", 16000}}, "A", timing);
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  h.wanted->set("B");
  ASSERT_TRUE(h.wait_until([&] { return h.layer.live.load() == 2; }));
  const AudioSender a = h.layer.sender(0);
  const AudioSender b = h.layer.sender(1);
  for (uint64_t k = 1; k <= 3; ++k) {
    b.try_put(std::vector<float>(160, 0.0f));
    a.try_put(ramp(160));
    ASSERT_TRUE(h.wait_head(160 * k));
  }
  EXPECT_EQ(h.events->receive(milliseconds(50)).status, CaptureEventReceiver::Status::kTimeout);
  EXPECT_EQ(h.layer.live.load(), 2);

  std::this_thread::sleep_for(milliseconds(30));
  b.try_put(ramp(160, 0.002f));
  ASSERT_TRUE(std::holds_alternative<CaptureReopened>(h.next_event()));
  ASSERT_TRUE(h.wait_head(640));
  std::vector<float> old_audio;
  for (int k = 0; k < 3; ++k) {
    const std::vector<float> r = ramp(160);
    old_audio.insert(old_audio.end(), r.begin(), r.end());
  }
  EXPECT_EQ(h.bus_audio(0, 480), old_audio);
  EXPECT_EQ(h.bus_audio(480, 640), ramp(160, 0.002f));
}

// Switching away from a 48 kHz device: what its converter still held (the
// samples short of a block and the filter's delay) reaches the bus before
// the new stream's audio, so the old stream is heard to its end.
TEST(CaptureLoopTest, TheOldStreamsConverterIsDrainedAtTheHandover) {
  CaptureTiming timing = kFast;
  timing.handover_wait = milliseconds(5000);  // only B's sound hands over
  Harness h({FakeLayer::Device{"A", 48000}, FakeLayer::Device{"B", 16000}}, "A", timing);
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  // Five 40 ms periods of a 1 kHz tone: 9600 samples, 3200 at 16 kHz, of
  // which whole converter blocks give only some 3000.
  constexpr float kAmplitude = 0.05f;
  const AudioSender a = h.layer.sender(0);
  for (size_t p = 0; p < 5; ++p) {
    std::vector<float> period(1920);
    for (size_t i = 0; i < period.size(); ++i) {
      const double t = static_cast<double>(p * period.size() + i) / 48000;
      period[i] = kAmplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * t));
    }
    ASSERT_TRUE(a.try_put(std::move(period)));
  }
  const auto a_ended = Clock::now();
  h.wanted->set("B");
  ASSERT_TRUE(h.wait_until([&] { return h.layer.live.load() == 2; }));
  // B's first buffer (10 ms) begins after A's last one ended: nothing of it
  // overlaps.
  std::this_thread::sleep_until(a_ended + milliseconds(20));
  const std::vector<float> b_audio = ramp(160, 0.002f);
  h.layer.sender(1).try_put(b_audio);
  ASSERT_TRUE(std::holds_alternative<CaptureReopened>(h.next_event()));
  uint64_t head = 0;
  ASSERT_TRUE(h.wait_until([&] {
    head = h.bus->head();
    return head >= b_audio.size() && h.bus_audio(head - b_audio.size(), head) == b_audio;
  }));
  const uint64_t a_end = head - b_audio.size();
  EXPECT_NEAR(static_cast<double>(a_end), 3200.0, 2.0);
  // A's last samples are its tone, not silence (the filter's own tail of
  // some samples aside).
  ASSERT_GE(a_end, 240u);
  const std::vector<float> tail = h.bus_audio(a_end - 240, a_end - 40);
  double energy = 0;
  for (float x : tail) energy += static_cast<double>(x) * x;
  EXPECT_GT(std::sqrt(energy / static_cast<double>(tail.size())), 0.5 * kAmplitude / std::sqrt(2.0));
}

// The background open wakes the capture thread once it has returned: the
// hand-over does not wait for the next buffer or the end of the current
// wait for one (here 10 s, with no audio coming).
TEST(CaptureLoopTest, TheBackgroundOpenWakesTheThreadForTheHandover) {
  CaptureTiming slow = kFast;
  slow.wait = milliseconds(10000);
  slow.device_check_every = milliseconds(60000);
  slow.handover_wait = milliseconds(0);  // a new stream takes over as soon as it is open
  Harness h({FakeLayer::Device{"A", 16000}, FakeLayer::Device{"B", 16000}}, "A", slow);
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  h.wanted->set("B");
  // Within half the wait, however slow the machine: without the wake the
  // thread sleeps on until the wait ends.
  const CaptureEvent event = h.next_event(milliseconds(5000));
  ASSERT_TRUE(std::holds_alternative<CaptureReopened>(event));
  EXPECT_EQ(std::get<CaptureReopened>(event).device_name, "B");
  EXPECT_EQ(h.layer.live.load(), 1);
  h.stop->store(true);
  h.layer.sender(1).wake();
}

// The old stream failing while the new device opens (slowly) is no reason
// for a reopen: the switch goes on and is announced once.
TEST(CaptureLoopTest, TheOldStreamFailingDuringASwitchWaitsForTheNewOne) {
  testing::StderrCapture err;
  Harness h({FakeLayer::Device{"A", 16000}, FakeLayer::Device{"B", 16000}}, "A");
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  h.layer.set_open_delay(milliseconds(400));
  h.wanted->set("B");
  ASSERT_TRUE(h.wait_until([&] { return h.layer.opens().size() == 2; }));
  h.layer.sender(0).try_put(ramp(160));
  h.layer.sender(0).try_put({});
  ASSERT_TRUE(h.wait_until([&] { return h.layer.live.load() == 2; }));
  h.layer.sender(1).try_put(ramp(160));
  const CaptureEvent event = h.next_event();
  ASSERT_TRUE(std::holds_alternative<CaptureReopened>(event));
  EXPECT_EQ(std::get<CaptureReopened>(event).device_name, "B");
  ASSERT_TRUE(h.wait_head(320));
  EXPECT_EQ(h.events->receive(milliseconds(300)).status, CaptureEventReceiver::Status::kTimeout);
  EXPECT_EQ(h.layer.opens().size(), 2u);
  EXPECT_EQ(err.text(), "");
}

// A stop while the new device opens ends the thread once that open has
// returned, with both streams released.
TEST(CaptureLoopTest, AStopDuringASwitchReleasesBothStreams) {
  Harness h({FakeLayer::Device{"A", 16000}, FakeLayer::Device{"B", 16000}}, "A");
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  h.layer.set_open_delay(milliseconds(300));
  h.wanted->set("B");
  ASSERT_TRUE(h.wait_until([&] { return h.layer.opens().size() == 2; }));
  h.stop->store(true);
  h.thread.join();
  EXPECT_EQ(h.layer.live.load(), 0);
  EXPECT_EQ(h.events->receive(milliseconds(100)).status, CaptureEventReceiver::Status::kClosed);
}

// The switch on its own: a give-up tells whether the current stream failed
// while the switch ran, which decides how soon the capture thread reopens.
TEST(DeviceSwitchTest, AGiveUpTellsWhetherTheCurrentStreamFailedMeanwhile) {
  using Outcome = DeviceSwitch::Outcome;
  for (const bool current_fails : {false, true}) {
    SCOPED_TRACE(current_fails ? "the current stream failed" : "the current stream is healthy");
    testing::StderrCapture err;
    FakeLayer layer({FakeLayer::Device{"A", 16000}, refused("B is busy")});
    auto queue = make_audio_queue();
    auto [events, received] = make_capture_event_queue();
    BusFeed feed(AudioBus::create(AudioBus::kSessionSeconds));
    OpenResult current = layer.open_input("A", queue.first.for_stream(1));
    ASSERT_TRUE(current);
    feed.start(std::move(*current), std::move(*ToSixteenK::create(16000)), 1);
    DeviceSwitch device_switch(layer, queue, feed, events, milliseconds(100));
    device_switch.start("B", 2);
    if (current_fails) layer.sender(0).raise_failure();
    Outcome outcome = Outcome::kGoingOn;
    for (int i = 0; i < 300 && outcome == Outcome::kGoingOn; ++i) {
      outcome = device_switch.step(milliseconds(10));
    }
    EXPECT_EQ(outcome, current_fails ? Outcome::kGaveUpCurrentFailed : Outcome::kGaveUp);
    EXPECT_FALSE(device_switch.running());
    EXPECT_EQ(layer.live.load(), 1);  // the current stream goes on until the reopen
    EXPECT_EQ(err.text(), "[REV-ADADAZU] switch to \"B\" failed: B is busy; closing \"A\" first\n");
  }
}

TEST(HeardAlreadyTest, CountsTheNewBuffersSamplesBeforeTheOldAudioEnded) {
  const Clock::time_point t{std::chrono::seconds(100)};
  struct Case {
    const char* what;
    Clock::duration old_end;  // relative to the new buffer's arrival
    size_t samples;
    uint32_t rate;
    size_t heard;
  };
  const Case cases[] = {
      {"began after the old audio ended", -milliseconds(50), 640, 16000, 0},
      {"began just as it ended", -milliseconds(40), 640, 16000, 0},
      {"half of it overlaps", -milliseconds(20), 640, 16000, 320},
      {"at the device rate", -milliseconds(10), 1920, 48000, 1440},
      // 558.99996 samples: a 44.1 kHz sample is no whole number of nanoseconds.
      {"to the nearest sample at 44.1 kHz", -milliseconds(10), 1000, 44100, 559},
      {"a fraction of a sample over the half", -milliseconds(20) + std::chrono::microseconds(40),
       640, 16000, 321},
      {"a fraction of a sample under the half", -milliseconds(20) + std::chrono::microseconds(20),
       640, 16000, 320},
      {"the old audio ended after it arrived", milliseconds(500), 640, 16000, 640},
      {"an empty buffer", milliseconds(0), 0, 16000, 0},
      {"no rate", milliseconds(0), 640, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(heard_already(t + c.old_end, t, c.samples, c.rate), c.heard) << c.what;
  }
}

TEST(DeviceChangeDueTest, OnlyWhenAnotherDeviceIsDue) {
  FakeLayer layer({FakeLayer::Device{"x", 16000}});
  layer.set_devices({"A", "B"}, "default");
  using Name = std::optional<std::string>;
  struct Case {
    const char* what;
    Name wanted, last;
    std::string current;
    bool due;
    Name last_after;
  };
  const Case cases[] = {
      {"first wish", "A", std::nullopt, "default", true, "A"},
      {"another wish", "B", "A", "A", true, "B"},
      {"same wish, running on it", "A", "A", "A", false, "A"},
      {"same wish, fell back, device back", "A", "A", "default", true, "A"},
      {"same wish, fell back, still missing", "C", "C", "default", false, "C"},
      {"wish cleared", std::nullopt, "A", "A", true, std::nullopt},
      {"no wish, on the default", std::nullopt, std::nullopt, "default", false, std::nullopt},
      {"no wish, the default changed", std::nullopt, std::nullopt, "old", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Name last = c.last;
    EXPECT_EQ(device_change_due(c.wanted, last, c.current, layer), c.due);
    EXPECT_EQ(last, c.last_after);
  }
  layer.set_devices({}, std::nullopt);
  Name none;
  EXPECT_FALSE(device_change_due(std::nullopt, none, "old", layer));  // no default at all
}

}  // namespace
}  // namespace rev
