/*
 * Checks how log lines of whisper and ggml become records of the program's own log. The first test
 * feeds engine_log_record raw levels and texts and compares the cleaned record. The second goes
 * the whole way: it installs a recording sink and the routing, makes the library fail to open a
 * file, and looks for the error line in the sink.
 */
#include "engine/engine_log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "whisper.h"

namespace rev {
namespace {

struct EngineLogCase {
  EngineLogSource source;
  int level;
  std::string text;
  LogLevel want_level;
  std::string want_message;
};

TEST(EngineLogRecordTest, MapsLevelsAndCleansText) {
  using S = EngineLogSource;
  // Levels 0 and 5 both come out as trace. A level outside the known range becomes a warning that
  // carries the source's name, the number and the trimmed text, and a line of nothing but white
  // space still gives a record, with an empty message.
  const EngineLogCase cases[] = {
      {S::kWhisper, 0, "none", LogLevel::kTrace, "none"},
      {S::kWhisper, 1, "debug", LogLevel::kDebug, "debug"},
      {S::kGgml, 2, "info\n", LogLevel::kInfo, "info"},
      {S::kWhisper, 3, "whisper_init: model is old\n", LogLevel::kWarn,
       "whisper_init: model is old"},
      {S::kGgml, 4, " \t failed to allocate\r\n", LogLevel::kError, "failed to allocate"},
      {S::kWhisper, 5, ".", LogLevel::kTrace, "."},
      // Unicode white space goes too; text inside is kept.
      {S::kWhisper, 3, "\u3000a  b\u00a0\n", LogLevel::kWarn, "a  b"},
      // Invalid bytes become U+FFFD.
      {S::kGgml, 4, "bad \xff byte", LogLevel::kError, "bad \uFFFD byte"},
      {S::kWhisper, 9, "odd\n", LogLevel::kWarn,
       "whisper_logging_trampoline: unknown log level 9: message: odd"},
      {S::kGgml, -1, " odd ", LogLevel::kWarn,
       "ggml_logging_trampoline: unknown log level -1: message: odd"},
      {S::kWhisper, 3, "\n", LogLevel::kWarn, ""},
  };
  for (const EngineLogCase& c : cases) {
    SCOPED_TRACE(c.text);
    const EngineLogRecord record = engine_log_record(c.source, c.level, c.text.c_str());
    EXPECT_EQ(record.level, c.want_level);
    EXPECT_EQ(record.message, c.want_message);
  }
}

// log() is const in the interface, hence the mutable members. It copies the message into a string
// of its own, so a record can be read after the call that logged it.
struct RecordingSink : LogSink {
  bool enabled(LogLevel) const override { return true; }
  void log(const LogRecord& record) const override {
    std::lock_guard<std::mutex> lock(mutex);
    records.push_back({record.level, std::string(record.message)});
  }
  void flush() const override {}
  mutable std::mutex mutex;
  mutable std::vector<EngineLogRecord> records;
};

TEST(EngineLogRoutingTest, EngineMessagesReachTheLogSink) {
  // Static, because the sink is registered by pointer and is still registered when the test body
  // ends.
  static RecordingSink sink;
  ASSERT_TRUE(set_log_sink(&sink));
  // Trace is the lowest level used here, so the level limit does not hold back a library line.
  set_max_log_level(LogLevel::kTrace);
  install_engine_log_routing();
  install_engine_log_routing();  // a second call changes nothing

  const char* path = "/nonexistent/dir/model.bin";
  EXPECT_EQ(whisper_init_from_file_with_params(path, whisper_context_default_params()), nullptr);

  // Taken after the load, since log() locks the same mutex and a std::mutex must not be locked
  // twice by one thread.
  std::lock_guard<std::mutex> lock(sink.mutex);
  bool found = false;
  for (const EngineLogRecord& r : sink.records) {
    EXPECT_FALSE(r.message.ends_with("\n")) << r.message;
    if (r.level == LogLevel::kError &&
        r.message.find(std::string("failed to open '") + path + "'") != std::string::npos) {
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace rev
