// Calling a decode off through the engine's abort flag: a raised flag ends
// a run of a real-size model at once, and the called-off run leaves no
// library log line, while the lines of other runs still come through.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <whisper.h>

#include "engine/engine.h"
#include "engine/engine_log.h"
#include "engine/load_models.h"
#include "support/engine_test_support.h"
#include "report/log_facade.h"
#include "params/decode_plan.h"

namespace rev {
namespace {

using Clock = std::chrono::steady_clock;
using stt::DecodeKind;
using stt::SttMode;

// Every routed library line of this process.
class RecordingSink : public LogSink {
 public:
  bool enabled(LogLevel) const override { return true; }
  void log(const LogRecord& record) const override {
    std::lock_guard lock(mutex_);
    records_.push_back({record.level, std::string(record.message)});
  }
  void flush() const override {}

  std::vector<EngineLogRecord> take() const {
    std::lock_guard lock(mutex_);
    return std::exchange(records_, {});
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<EngineLogRecord> records_;
};

// The library's lines routed into a recording sink. Null (and a reason)
// when this process already gave its log lines elsewhere, as a run of the
// whole test program may have; ctest runs each test on its own.
const RecordingSink* routed_library_logs(std::string& why_not) {
  static RecordingSink sink;
  static const bool registered = set_log_sink(&sink);
  if (!registered) {
    why_not = "another log sink is registered in this process";
    return nullptr;
  }
  set_max_log_level(LogLevel::kTrace);
  install_engine_log_routing();
  // A line the library writes when a model file cannot be opened.
  whisper_free(whisper_init_from_file_with_params("/nonexistent/model.bin",
                                                  whisper_context_default_params()));
  bool seen = false;
  for (const EngineLogRecord& r : sink.take()) {
    seen |= r.message.find("/nonexistent") != std::string::npos;
  }
  if (!seen) {
    why_not = "the library's log lines go elsewhere in this process";
    return nullptr;
  }
  return &sink;
}

std::string errors_and_warnings(const std::vector<EngineLogRecord>& records) {
  std::string text;
  for (const EngineLogRecord& r : records) {
    if (r.level == LogLevel::kError || r.level == LogLevel::kWarn) text += r.message + "\n";
  }
  return text;
}

stt::DecodeStep interim_step() {
  return stt::decode_plan(SttMode::kFast, DecodeKind::kInterim).front();
}

// A model file of a published layout in a temporary folder, written by the
// bench's generator (zero weights that make every decode end with empty
// text, so a run costs its encoder and a decoder step or two). Removed with
// the object.
class LayoutModelFile {
 public:
  explicit LayoutModelFile(const std::string& layout) {
    char dir[] = "/tmp/rev-layout-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    const std::string path = dir_ + "/" + layout + ".bin";
    const std::string command = std::string(REV_MAKE_LAYOUT_MODEL) + " '" + testing::model_path() +
                                "' " + layout + " '" + path + "'";
    if (std::system(command.c_str()) == 0) path_ = path;
  }
  ~LayoutModelFile() {
    if (path_) std::remove(path_->c_str());
    if (!dir_.empty()) std::remove(dir_.c_str());
  }
  const std::optional<std::string>& path() const { return path_; }

 private:
  std::string dir_;
  std::optional<std::string> path_;
};

// With small's layout a decode of 3 s takes about a second on a CPU. The flag is
// raised a quarter into a run (the model's encoder: the run's first quarter
// is well past its spectrogram), and the run must end within another
// quarter of a full decode's time; a run that is not stopped inside its
// encoder takes the rest of it. The bounds catch a run that goes on; they
// say nothing of speed.
TEST(EngineAbort, ARaisedFlagEndsTheRunOfARealSizeModelAtOnce) {
  std::string why_not;
  const RecordingSink* logs = routed_library_logs(why_not);
  if (logs == nullptr) GTEST_SKIP() << why_not;
  const LayoutModelFile model("small");
  ASSERT_TRUE(model.path().has_value()) << "cannot write small's layout";
  auto loaded = load_models(*model.path(), testing::vad_path(), SttMode::kFast, false,
                            testing::test_threads());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  Engine& engine = loaded->engine;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  engine.set_abort_flag(flag);
  const std::vector<float> samples(3 * 16000, 0.0f);  // an interim's length

  // A full decode, which also sets up the state's buffers.
  const Clock::time_point full_start = Clock::now();
  auto full = engine.decode(samples, "en", "", interim_step());
  const Clock::duration full_time = Clock::now() - full_start;
  ASSERT_TRUE(full.has_value()) << display(full.error());
  logs->take();

  std::optional<std::expected<DecodeOutput, EngineError>> aborted;
  std::thread run([&] { aborted = engine.decode(samples, "en", "", interim_step()); });
  std::this_thread::sleep_for(full_time / 4);
  flag->store(true);
  const Clock::time_point raised = Clock::now();
  run.join();
  const Clock::duration after_raise = Clock::now() - raised;
  flag->store(false);

  using std::chrono::milliseconds;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<milliseconds>(d).count();
  };
  ASSERT_TRUE(aborted.has_value());
  ASSERT_FALSE(aborted->has_value()) << "the run was not called off";
  EXPECT_EQ(aborted->error().kind, EngineError::Kind::kAborted) << display(aborted->error());
  EXPECT_LT(after_raise, full_time / 4)
      << "ended " << ms(after_raise) << " ms after the flag; a full decode takes "
      << ms(full_time) << " ms";
  EXPECT_EQ(errors_and_warnings(logs->take()), "");
}

// A run called off before it starts ends without a library line (the
// library would say "encoder_begin_callback returned false"); a run that
// fails with its flag down keeps its error line, and so do other threads
// while a called-off run's lines are dropped.
TEST(EngineAbort, OnlyTheLinesOfACalledOffRunAreDropped) {
  std::string why_not;
  const RecordingSink* logs = routed_library_logs(why_not);
  if (logs == nullptr) GTEST_SKIP() << why_not;
  auto loaded = load_models(testing::model_path(), testing::vad_path(), SttMode::kFast, false,
                            testing::test_threads());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  Engine& engine = loaded->engine;
  auto flag = std::make_shared<std::atomic<bool>>(true);
  engine.set_abort_flag(flag);
  const std::vector<float> speech = testing::read_wav(testing::data_path("en_report.wav"));
  logs->take();

  auto aborted = engine.decode(speech, "en", "", interim_step());
  ASSERT_FALSE(aborted.has_value());
  EXPECT_EQ(aborted.error().kind, EngineError::Kind::kAborted);
  EXPECT_EQ(errors_and_warnings(logs->take()), "");

  // Nine greedy candidates are more than the library takes: it says so.
  flag->store(false);
  stt::DecodeStep too_many = interim_step();
  too_many.strategy = stt::Greedy{9};
  auto failed = engine.decode(speech, "en", "", too_many);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, EngineError::Kind::kDecode);
  EXPECT_NE(errors_and_warnings(logs->take()).find("too many decoders"), std::string::npos);

  // While this thread's run is called off, another thread's line passes.
  flag->store(true);
  {
    const AbortedRunQuiet quiet(flag.get());
    whisper_free(whisper_init_from_file_with_params("/nonexistent/here.bin",
                                                    whisper_context_default_params()));
    std::thread other([] {
      whisper_free(whisper_init_from_file_with_params("/nonexistent/there.bin",
                                                      whisper_context_default_params()));
    });
    other.join();
  }
  const std::string lines = errors_and_warnings(logs->take());
  EXPECT_EQ(lines.find("/nonexistent/here.bin"), std::string::npos) << lines;
  EXPECT_NE(lines.find("/nonexistent/there.bin"), std::string::npos) << lines;

  // The scope gone, this thread's lines pass again.
  whisper_free(whisper_init_from_file_with_params("/nonexistent/later.bin",
                                                  whisper_context_default_params()));
  EXPECT_NE(errors_and_warnings(logs->take()).find("/nonexistent/later.bin"), std::string::npos);
}

}  // namespace
}  // namespace rev
