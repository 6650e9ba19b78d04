/*
 * Checks two stages of logging: which levels the whisper logger accepts and the exact stderr text
 * it prints for them, and how the process-wide facade hands records to a registered sink. The
 * facade test runs as one ordered sequence, since the registered sink and the maximum level carry
 * over from step to step.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "report/log_facade.h"
#include "report/whisper_logger.h"
#include "support/stderr_capture.h"

namespace rev {
namespace {

using rev::testing::capture_stderr;

TEST(WhisperLoggerTest, PrintsErrorsAndWarningsOnly) {
  const WhisperLogger logger;
  struct Case {
    LogLevel level;
    bool enabled;
    const char* line;
  };
  const Case cases[] = {
      {LogLevel::kError, true, "[REV-ADADAZU] whisper ERROR: failed to open 'm.bin'\n"},
      {LogLevel::kWarn, true, "[REV-ADADAZU] whisper WARN: failed to open 'm.bin'\n"},
      {LogLevel::kInfo, false, ""},
      {LogLevel::kDebug, false, ""},
      {LogLevel::kTrace, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    EXPECT_EQ(logger.enabled(c.level), c.enabled);
    EXPECT_EQ(capture_stderr([&] { logger.log({c.level, "failed to open 'm.bin'"}); }), c.line);
  }
  EXPECT_EQ(capture_stderr([&] { logger.flush(); }), "");
}

struct RecordingSink : LogSink {
  // Refuses debug but accepts the more verbose trace, so a missing debug record under a trace
  // maximum can only be the sink's own refusal.
  bool enabled(LogLevel level) const override { return level != LogLevel::kDebug; }
  void log(const LogRecord& record) const override {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::string(record.message));
  }
  void flush() const override {}
  mutable std::mutex mutex;
  mutable std::vector<std::string> seen;
};

// The facade is process-wide, so its whole life is one test.
TEST(LogFacadeTest, FiltersByMaximumLevelThenBySink) {
  // Static, so the pointer given to the facade stays valid after this test body returns.
  static RecordingSink sink;
  static RecordingSink other;
  submit_log({LogLevel::kError, "before registration"});
  ASSERT_TRUE(set_log_sink(&sink));
  EXPECT_FALSE(set_log_sink(&other));

  // Even an error is dropped here although a sink is registered: until a maximum level is set,
  // nothing gets through.
  submit_log({LogLevel::kError, "before a maximum level"});
  set_max_log_level(LogLevel::kWarn);
  submit_log({LogLevel::kError, "error"});
  submit_log({LogLevel::kWarn, "warn"});
  submit_log({LogLevel::kInfo, "info"});
  submit_log({LogLevel::kTrace, "trace"});
  set_max_log_level(LogLevel::kTrace);
  submit_log({LogLevel::kDebug, "debug, refused by the sink"});
  submit_log({LogLevel::kTrace, "trace"});

  EXPECT_EQ(sink.seen, (std::vector<std::string>{"error", "warn", "trace"}));
  EXPECT_TRUE(other.seen.empty());
}

}  // namespace
}  // namespace rev
