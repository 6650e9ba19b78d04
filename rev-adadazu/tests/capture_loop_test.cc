// The capture thread's decisions on a scripted audio layer, with its timing
// scaled down ten times.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "capture/capture_thread.h"
#include "capture/device_check.h"
#include "support/stderr_capture.h"

namespace rev {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The delay before a reopen attempt doubles from 100 ms up to the 400 ms ceiling, so waits of 100,
// 200, 400 and 400 ms put the attempts at 100, 300, 700 and 1100 ms after a failure. The timing
// tests below expect these sums, so a change here must be carried over to them.
const CaptureTiming kFast{.wait = milliseconds(10),
                          .device_check_every = milliseconds(200),
                          .first_reopen_delay = milliseconds(100),
                          .max_reopen_delay = milliseconds(400)};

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
  using Result = std::expected<Device, std::string>;

  // The script needs at least one result, because open_input reads its last element without
  // checking for an empty deque.
  explicit FakeLayer(std::vector<Result> script) : script_(script.begin(), script.end()) {}

  // Runs on the capture thread while the test thread reads the records, hence the lock. Time and
  // name are noted before the result is looked up, so failed attempts appear in opens() and
  // wanted() too.
  std::expected<OpenStream, std::string> open_input(const std::optional<std::string>& name,
                                                    const AudioSender& sender) override {
    std::lock_guard lock(mutex_);
    opens_.push_back(Clock::now());
    wanted_.push_back(name);
    // The result is copied because pop_front destroys the element. With a script of success then
    // "boom", the first call takes the success and leaves one entry; each later call finds size 1,
    // pops nothing and returns "boom" again.
    const Result result = script_.size() > 1 ? script_.front() : script_.back();
    if (script_.size() > 1) script_.pop_front();
    if (!result) return std::unexpected(result.error());
    // Reached only on success, so after failed attempts sender() still gives the sender of the
    // last stream that opened.
    sender_.emplace(sender);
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
  // Needs one successful open beforehand, as the optional is dereferenced unchecked; the tests
  // wait for an opened or reopened event first. The caller gets a copy, which it can use without
  // the lock and keep across a reopen to act as the old stream.
  AudioSender sender() {
    std::lock_guard lock(mutex_);
    return *sender_;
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
  std::optional<AudioSender> sender_;
  std::set<std::string> devices_;
  std::optional<std::string> default_;
};

// A capture thread on a fake layer and its shared inputs.
struct Harness {
  // The thread starts as the last step, when the layer, bus, stop flag and event receiver all
  // exist. The event sender is moved away and no copy is kept here, so the receiver reports
  // kClosed once the thread has ended and its events are read.
  explicit Harness(std::vector<FakeLayer::Result> script,
                   std::optional<std::string> wanted_name = std::nullopt)
      : layer(std::move(script)), wanted(std::make_shared<WantedDevice>(std::move(wanted_name))) {
    auto [sender, receiver] = make_capture_event_queue();
    events.emplace(std::move(receiver));
    thread = spawn_capture(bus, stop, std::move(sender), wanted, layer, kFast);
  }
  // The thread uses the layer by reference, so it must be joined before any member is destroyed.
  // The joinable check covers tests that have already joined it themselves.
  ~Harness() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }

  // A timeout is recorded as a test failure but does not stop the test; callers still check which
  // alternative the returned event holds.
  CaptureEvent next_event(milliseconds timeout = milliseconds(3000)) {
    CaptureEventReceiver::Received got = events->receive(timeout);
    EXPECT_EQ(got.status, CaptureEventReceiver::Status::kEvent);
    return got.event;
  }
  // Waits for exactly this position. If surplus samples push the head past it, the loop runs to
  // the timeout and returns false, so a success also means that nothing extra had arrived.
  bool wait_head(uint64_t head, milliseconds timeout = milliseconds(2000)) {
    const auto until = Clock::now() + timeout;
    while (bus->head() != head) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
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

// The first open gets no second chance, unlike a reopen. In the third case the layer does open a
// stream, but rate 0 allows no converter, so the thread has to close that stream again before it
// ends.
TEST(CaptureLoopTest, AFailedFirstOpenIsReportedAndEndsTheThread) {
  struct Case {
    FakeLayer::Result open;
    stt::ErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {std::unexpected("default input config: Permission denied"),
       stt::ErrorCode::kMicPermission, "default input config: Permission denied"},
      {std::unexpected("no default input device"), stt::ErrorCode::kMicUnavailable,
       "no default input device"},
      {FakeLayer::Device{"mic", 0}, stt::ErrorCode::kMicUnavailable, "resampler: device rate 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The single scripted result would repeat for a retry, so a thread that kept trying would
    // never end and the join below would hang.
    Harness h({c.open});
    const CaptureEvent event = h.next_event();
    ASSERT_TRUE(std::holds_alternative<CaptureFailed>(event));
    EXPECT_EQ(std::get<CaptureFailed>(event).code, c.code);
    EXPECT_EQ(std::get<CaptureFailed>(event).message, c.message);
    h.thread.join();  // ends by itself
    EXPECT_EQ(h.layer.live.load(), 0);
    // kClosed rather than kTimeout shows two things: no second event was queued, and the thread's
    // sender is gone.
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

// The scripted error is the last entry and so repeats for every attempt. Three failures are
// awaited, at about 100, 300 and 700 ms, and the stop arrives in the 400 ms wait that follows; the
// thread finishes that wait and tries once more, at about 1100 ms.
TEST(CaptureLoopTest, AFailingReopenRetriesAfterOneTwoAndThenFourUnits) {
  testing::StderrCapture err;
  Harness h({FakeLayer::Device{"mic", 16000}, std::unexpected("boom")}, "mic");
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
    // The 5 ms below absorb rounding to whole milliseconds, the 150 ms above a slow scheduler. The
    // windows stay apart: the first ends at 250 ms, the second begins at 295 ms.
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

// The first outage fails twice and the second once, which makes three lines on stderr but only one
// unavailable event each. The differing texts show that the second report belongs to the second
// outage.
TEST(CaptureLoopTest, EachOutageIsReportedOnceBeforeItsReopen) {
  testing::StderrCapture err;
  Harness h({FakeLayer::Device{"mic", 16000}, std::unexpected("unplugged"),
             std::unexpected("unplugged"), FakeLayer::Device{"mic", 16000},
             std::unexpected("busy"), FakeLayer::Device{"mic", 16000}});
  ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
  std::vector<std::string> seen;
  for (int outage = 0; outage < 2; ++outage) {
    h.layer.sender().try_put({});  // the stream failed
    for (int i = 0; i < 2; ++i) {
      const CaptureEvent event = h.next_event();
      // An event of another kind adds nothing to the list, so it shows up as a missing entry in
      // the comparison below.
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
  // Covers a switch to another named device and a switch to no name at all, which stands for the
  // default.
  for (const Name& next : {Name("B"), Name()}) {
    SCOPED_TRACE(next.value_or("default"));
    testing::StderrCapture err;
    const std::string opened_as = next.value_or("default");
    Harness h({FakeLayer::Device{"A", 16000}, std::unexpected("A is gone"),
               std::unexpected("A is gone"), FakeLayer::Device{opened_as, 16000}},
              "A");
    ASSERT_TRUE(std::holds_alternative<CaptureOpened>(h.next_event()));
    const auto failed_at = Clock::now();
    h.layer.sender().try_put({});
    ASSERT_TRUE(err.wait_for("reopen failed: A is gone", milliseconds(3000), 1));
    // Set after the failure at about 100 ms, which leaves some 200 ms until the next attempt reads
    // it. The fake ignores the name, so that attempt still fails as scripted, and the one at 700
    // ms opens.
    h.wanted->set(next);

    ASSERT_TRUE(std::holds_alternative<CaptureUnavailable>(h.next_event()));
    const CaptureEvent event = h.next_event();
    ASSERT_TRUE(std::holds_alternative<CaptureReopened>(event));
    EXPECT_EQ(std::get<CaptureReopened>(event).device_name, opened_as);
    // The first open and the first attempt ask for A, the two later attempts for the new choice.
    // The times below show that the change did not restart the delays.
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
    // A fifth open would mean that a device check took the choice already followed for a new one.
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

// Calls device_check directly, without a thread. The second argument goes in as the wish last
// acted on and comes out updated: in all eight cases it ends equal to the current wish, whether or
// not a reopen is due.
TEST(DeviceCheckTest, ReopensOnlyWhenAnotherDeviceIsDue) {
  FakeLayer layer({FakeLayer::Device{"x", 16000}});
  layer.set_devices({"A", "B"}, "default");
  using Name = std::optional<std::string>;
  struct Case {
    const char* what;
    Name wanted, last;
    std::string current;
    bool reopen;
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
  // A repeated wish leads to a reopen only if its device is present and not the one running: A is
  // in the device set, so falling back from it is undone, while C is not, so the fallback stays.
  // Without a wish, the running device is compared with the present default.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the cases are const and device_check writes to this argument.
    Name last = c.last;
    EXPECT_EQ(device_check(c.wanted, last, c.current, layer), c.reopen);
    EXPECT_EQ(last, c.last_after);
  }
  layer.set_devices({}, std::nullopt);
  Name none;
  EXPECT_FALSE(device_check(std::nullopt, none, "old", layer));  // no default at all
}

}  // namespace
}  // namespace rev
