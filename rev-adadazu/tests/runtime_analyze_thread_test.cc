#include "runtime/analyze_thread.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mailbox/decode_thread.h"
#include "support/runtime_test_support.h"

namespace rev {
namespace {

using testing::load_vad;

using namespace std::chrono_literals;

// Records the jobs the decode thread hands out.
struct JobLog {
  std::mutex mutex;
  std::vector<DecodeJob> jobs;
};

class RecordingProcessor : public JobProcessor {
 public:
  explicit RecordingProcessor(std::shared_ptr<JobLog> log) : log_(std::move(log)) {}
  void process(const DecodeJob& job) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->jobs.push_back(job);
  }

 private:
  std::shared_ptr<JobLog> log_;
};

class AnalyzeThreadTest : public ::testing::Test {
 protected:
  void start(std::optional<std::string> device) {
    auto [sender, receiver] = make_capture_event_queue();
    capture_sender.emplace(std::move(sender));
    analyze = spawn_analyze_thread(
        Analyzer(events.out(), bus, mailbox, load_vad(), std::move(device)), std::move(receiver),
        stop, mailbox, MailboxProducer(mailbox));
    decode = spawn_decode_thread(std::make_unique<RecordingProcessor>(jobs), mailbox, stop);
  }

  // Stops as the session controller does.
  void stop_and_join() {
    stop->store(true);
    mailbox->wake_all();
    analyze.join();
    decode.join();
  }

  // Pushes the samples a frame at a time at about the live pace.
  void play(const std::vector<float>& samples) {
    for (size_t at = 0; at < samples.size(); at += 1600) {
      bus->push(std::span<const float>(samples).subspan(at, std::min<size_t>(1600, samples.size() - at)));
      std::this_thread::sleep_for(100ms);
    }
  }

  std::shared_ptr<AudioBus> bus = AudioBus::create(AudioBus::kSessionSeconds);
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<JobLog> jobs = std::make_shared<JobLog>();
  testing::EventLog events;
  std::optional<CaptureEventSender> capture_sender;
  std::thread analyze;
  std::thread decode;
};

// Stopping in the middle of a sentence: the analyse thread posts the final
// job of the utterance, and the decode thread, although it saw the stop
// flag first, still gets it.
TEST_F(AnalyzeThreadTest, StopInsideAnUtteranceStillDecodesItsFinal) {
  bus->push(std::vector<float>(32000, 0.0f));
  start("mic");
  std::vector<float> speech = testing::fixture("en_report.wav");
  speech.erase(speech.begin(), speech.begin() + 4800);
  speech.resize(12 * 1600);
  play(speech);
  stop_and_join();

  std::lock_guard<std::mutex> lock(jobs->mutex);
  ASSERT_FALSE(jobs->jobs.empty());
  EXPECT_EQ(jobs->jobs.back().kind, stt::DecodeKind::kFinal);
  EXPECT_EQ(jobs->jobs.back().utterance, 1u);
}

// A device change is announced once, by the listening state with the new
// name; the frames after it send no second one.
TEST_F(AnalyzeThreadTest, ReopenedDeviceRestartsListening) {
  start("first");
  play(std::vector<float>(3 * 1600, 0.001f));
  ::testing::internal::CaptureStderr();
  capture_sender->send(CaptureReopened{"second"});
  play(std::vector<float>(3 * 1600, 0.001f));
  stop_and_join();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(err.find("[REV-ADADAZU] input device changed: second\n"), std::string::npos) << err;
  std::vector<std::string> states;
  for (const auto& e : events.events("state")) states.push_back(e["deviceName"]);
  EXPECT_EQ(states, (std::vector<std::string>{"first", "second"}));
}

// A device that cannot be reopened is reported with the failure's text;
// the listening state of the reopen clears it.
TEST_F(AnalyzeThreadTest, AnOutageIsReportedUntilTheDeviceIsBack) {
  start("mic");
  play(std::vector<float>(3 * 1600, 0.001f));
  ::testing::internal::CaptureStderr();
  capture_sender->send(CaptureUnavailable{"default input config: No such device"});
  std::this_thread::sleep_for(300ms);  // no audio meanwhile
  capture_sender->send(CaptureReopened{"mic"});
  play(std::vector<float>(3 * 1600, 0.001f));
  stop_and_join();
  ::testing::internal::GetCapturedStderr();

  const nlohmann::json listening = {{"event", "state"}, {"state", "listening"},
                                    {"deviceName", "mic"}, {"message", nullptr},
                                    {"code", nullptr}};
  nlohmann::json away = listening;
  away["message"] = "default input config: No such device";
  away["code"] = "mic_unavailable";
  EXPECT_EQ(events.events("state"),
            (std::vector<nlohmann::json>{listening, away, listening}));
}

}  // namespace
}  // namespace rev
