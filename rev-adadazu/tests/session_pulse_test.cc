// PulseAudio's side of the desktop sound stack beyond what every server
// shares (session_desktop_test.cc): Debian's ALSA configuration also
// defines a "jack" PCM, which must stay closed. The test starts a private
// server of its own (support/private_pulse.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/private_pulse.h"
#include "support/session_host.h"

namespace rev {
namespace {

using testing::ExitStatus;
using testing::Host;
using testing::is_state;
using testing::json;
using testing::Ms;
using testing::PulseServer;
using testing::TempDir;

// The lines of `text` that are not our own diagnostic lines.
std::vector<std::string> foreign_lines(const std::string& text) {
  std::vector<std::string> foreign;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = std::min(text.find('\n', begin), text.size());
    const std::string line = text.substr(begin, end - begin);
    if (!line.starts_with("[REV-ADADAZU] ")) foreign.push_back(line);
    begin = end + 1;
  }
  return foreign;
}

// The machine's ALSA configuration also defines a "jack" PCM (Debian's
// ALSA plugins). Neither the listing nor a session that keeps looking for a
// wanted "jack" device may wake libjack: it would print its own lines, and
// may try to start a server, whose command it reads from ~/.jackdrc. The
// command here only leaves a marker; JACK_START_SERVER asks libjack to run
// it whenever a client open is allowed to start a server.
TEST(SessionPulseTest, ListingAndDeviceChecksLeaveJackAlone) {
  if (std::optional<std::string> missing = PulseServer::missing()) GTEST_SKIP() << *missing;
  PulseServer server;
  ASSERT_EQ(server.start_daemons(), "");
  TempDir jack;
  const std::string marker = jack.file("server-started");
  const std::string fake_jackd = jack.file("jackd");
  testing::write_file_atomically(fake_jackd, "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n");
  std::filesystem::permissions(fake_jackd, std::filesystem::perms::owner_all);
  testing::Env env = server.env();
  std::string home;
  for (const auto& [name, value] : env) {
    if (name == "HOME") home = value;
  }
  ASSERT_FALSE(home.empty());
  testing::write_file_atomically(home + "/.jackdrc", fake_jackd + " -d dummy\n");
  env.emplace_back("JACK_START_SERVER", "1");

  const auto devices = testing::run_process(
                           {.program = REV_BINARY, .args = {"--devices"}, .set_env = env,
                            .inherit_env = false})
                           .value();
  EXPECT_EQ(devices.status, (ExitStatus{0, {}}));
  EXPECT_EQ(devices.err, "");
  const json listed = json::parse(devices.out)["devices"];
  ASSERT_FALSE(listed.empty()) << devices.out;
  EXPECT_EQ(listed[0], (json{{"name", "default"}, {"isDefault", true}}));
  EXPECT_NE(std::find(listed.begin(), listed.end(), json{{"name", "pulse"}, {"isDefault", false}}),
            listed.end())
      << devices.out;

  // The wanted device is looked for at the start and at every periodic
  // check (every 2 s) while the default stands in for it.
  Host host({.program = REV_BINARY, .set_env = env, .inherit_env = false});
  host.send(testing::start_command({{"device", "jack"}}));
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "listening"); }, "listening"));
  EXPECT_EQ(host.events().back()["deviceName"], "default");
  std::this_thread::sleep_for(Ms(4500));
  host.send({{"cmd", "stop"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "idle"); }, "idle"));
  EXPECT_EQ(host.finish(), (ExitStatus{0, {}}));
  EXPECT_NE(host.err().find("[REV-ADADAZU] input device \"jack\" not found, using default"),
            std::string::npos)
      << host.err();
  EXPECT_EQ(foreign_lines(host.err()), std::vector<std::string>{}) << host.err();
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a JACK server start was attempted";
}

}  // namespace
}  // namespace rev
