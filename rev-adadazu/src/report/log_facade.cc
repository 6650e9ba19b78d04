/*
 * Passes a record on only after two level checks, against a process-wide maximum and then the
 * registered sink.
 */
#include "report/log_facade.h"

#include <atomic>

namespace rev {

namespace {

std::atomic<const LogSink*> g_sink{nullptr};
std::atomic<int> g_max_level{0};  // 0: nothing passes

}  // namespace

bool set_log_sink(const LogSink* sink) {
  const LogSink* expected = nullptr;
  // The exchange succeeds only while the pointer is still null, so a registered sink is never
  // replaced.
  return g_sink.compare_exchange_strong(expected, sink);
}

void set_max_log_level(LogLevel level) { g_max_level.store(static_cast<int>(level)); }

void submit_log(const LogRecord& record) {
  if (static_cast<int>(record.level) > g_max_level.load(std::memory_order_relaxed)) return;
  const LogSink* sink = g_sink.load(std::memory_order_acquire);
  if (sink != nullptr && sink->enabled(record.level)) sink->log(record);
}

}  // namespace rev
