// Many start/stop cycles of live sessions in one sidecar process: every
// cycle must reach listening and idle, and nothing may pile up from one
// session to the next (memory, threads, descriptors).
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/session_host.h"

namespace rev {
namespace {

using testing::AlsaConfig;
using testing::Host;
using testing::is_state;
using testing::json;
using testing::MicSource;

// Entries of a /proc directory, "." and ".." left out.
size_t count_entries(const std::string& dir) {
  size_t n = 0;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (const dirent* entry = ::readdir(d)) {
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

struct ProcessFigures {
  size_t rss_kib = 0;
  size_t threads = 0;
  size_t fds = 0;
};

// The names of the process's threads, for a failure message.
std::string thread_names(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::string names;
  DIR* d = ::opendir(tasks.c_str());
  if (d == nullptr) return names;
  while (const dirent* entry = ::readdir(d)) {
    if (entry->d_name[0] == '.') continue;
    std::string name;
    std::getline(std::ifstream(tasks + "/" + entry->d_name + "/comm"), name);
    names += (names.empty() ? "" : ", ") + name;
  }
  ::closedir(d);
  return names;
}

ProcessFigures figures_of(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  ProcessFigures f;
  std::ifstream status(base + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) f.rss_kib = std::stoul(line.substr(6));
  }
  f.threads = count_entries(base + "/task");
  f.fds = count_entries(base + "/fd");
  return f;
}

// Sanitized starts cost several times as much; shorter runs there still
// show races, leaks and leftover threads or descriptors between sessions.
#if defined(__SANITIZE_THREAD__)
constexpr int kCycles = 20;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kCycles = 50;
#else
constexpr int kCycles = 200;
#endif
constexpr int kSettledCycle = 10;

TEST(SessionSoakTest, StartStopCyclesLeaveNothingBehind) {
  AlsaConfig config;
  const std::string source = MicSource().silence(0.5).write(config.dir().file("mic.raw"));
  config.write(testing::plugin_type() + testing::pcm(testing::playing_mic("desk mic", source)) +
               testing::default_is("desk mic"));
  Host host(Host::options(config));

  // The process is up and idle once it has answered a probe.
  host.send({{"cmd", "probe"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return e["event"] == "probe"; }, "probe"));
  const ProcessFigures before = figures_of(host.pid());

  const auto began = std::chrono::steady_clock::now();
  ProcessFigures settled;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    host.send(testing::start_command({{"device", "desk mic"}}));
    ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "listening"); },
                              "listening"))
        << "cycle " << cycle;
    host.send({{"cmd", "stop"}});
    ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "idle"); }, "idle"))
        << "cycle " << cycle;
    if (cycle == kSettledCycle) settled = figures_of(host.pid());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // A detached helper thread (an abandoned or just finished device open)
  // may still be on its way out; what is left after two seconds stays.
  ProcessFigures after = figures_of(host.pid());
  if (after.threads != before.threads) {
    std::printf("threads right after the last stop: %s\n", thread_names(host.pid()).c_str());
  }
  for (int i = 0; i < 40 && (after.threads != before.threads || after.fds != before.fds); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = figures_of(host.pid());
  }
  std::printf("%d cycles in %.1f s; VmRSS %zu KiB after cycle %d, %zu KiB after the last; "
              "threads %zu -> %zu; descriptors %zu -> %zu\n",
              kCycles, seconds, settled.rss_kib, kSettledCycle, after.rss_kib, before.threads,
              after.threads, before.fds, after.fds);

  EXPECT_EQ(after.threads, before.threads) << thread_names(host.pid());
  EXPECT_EQ(after.fds, before.fds);
#if !defined(REV_SANITIZED)
  // Sanitizer allocators keep freed memory aside, so only this tree tells.
  EXPECT_LE(after.rss_kib, settled.rss_kib + 4 * 1024);
#endif
  for (const json& e : host.events()) {
    EXPECT_NE(e["event"], "error") << e;
    EXPECT_FALSE(is_state(e, "error")) << e;
  }
  EXPECT_EQ(host.finish(), (testing::ExitStatus{0, {}})) << host.err();
}

}  // namespace
}  // namespace rev
