// However the built client ends on a terminal (a command line it refuses, a
// signal, a second Ctrl-C, its sidecar dying), it leaves the terminal's
// modes as it found them, the cursor shown and no temporary folder behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/client_support.h"
#include "support/pty_runner.h"
#include "support/session_host.h"

namespace rev {
namespace {

using testing::ExitStatus;
using testing::kRunTimeout;
using testing::Ms;
using testing::TempDir;

// The client on a replayed file (which makes its temporary folder), without
// colours.
testing::ProcessOptions replay_client(std::vector<std::string> extra, const TempDir& tmp) {
  std::vector<std::string> args = testing::client_args(testing::data_file("ko_toby.wav"));
  args.insert(args.end(), extra.begin(), extra.end());
  testing::ProcessOptions options = testing::client_options(std::move(args), tmp);
  options.set_env.emplace_back("NO_COLOR", "1");
  return options;
}

// What every ending must leave: the modes back, the cursor shown after the
// last time it was hidden, nothing in the temporary folder but the log.
void expect_left_clean(const testing::PtyProcess& client, const TempDir& tmp) {
  EXPECT_EQ(client.echo_and_lines(), true) << client.output();
  const std::string& out = client.output();
  const size_t hidden = out.rfind("\x1b[?25l");
  if (hidden != std::string::npos) {
    EXPECT_NE(out.find("\x1b[?25h", hidden), std::string::npos) << out;
  }
  EXPECT_EQ(testing::replay_folders(tmp), std::vector<std::string>()) << out;
}

struct BadBytes {
  const char* option;
  const char* message;
};

class ClientBadBytes : public ::testing::TestWithParam<BadBytes> {};

// Values that go into the start command must be UTF-8; the bytes 0xFF and
// a lone continuation byte are legal in a Linux file name and an argument.
TEST_P(ClientBadBytes, AreAUsageErrorNamingTheOption) {
  TempDir tmp;
  std::string value = "x\xFF\x80y";
  if (std::string(GetParam().option) == "--model" || std::string(GetParam().option) == "--vad") {
    // A real file under that name: only its name is wrong.
    value = tmp.file(value);
    std::filesystem::copy_file(testing::model_file(), value);
  }
  auto client = testing::PtyProcess::start(replay_client({GetParam().option, value}, tmp));
  ASSERT_TRUE(client) << client.error();
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_EQ(*status, (ExitStatus{2, {}})) << client->output();
  EXPECT_NE(client->output().find(std::string("rev-adadazu-listen: ") + GetParam().message),
            std::string::npos)
      << client->output();
  EXPECT_NE(client->output().find("usage: rev-adadazu-listen"), std::string::npos);
  expect_left_clean(*client, tmp);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ClientBadBytes,
    ::testing::Values(
        BadBytes{"--fixed", "--fixed is not valid UTF-8 text"},
        BadBytes{"--prompt", "--prompt is not valid UTF-8 text"},
        BadBytes{"--languages", "--languages is not valid UTF-8 text"},
        BadBytes{"--device", "--device is not valid UTF-8 text"},
        BadBytes{"--model",
                 "--model path is not valid UTF-8, and rev-adadazu takes paths as UTF-8 text; "
                 "make a link with a UTF-8 name to the file (ln -s) and give that"},
        BadBytes{"--vad",
                 "--vad path is not valid UTF-8, and rev-adadazu takes paths as UTF-8 text; "
                 "make a link with a UTF-8 name to the file (ln -s) and give that"}),
    [](const auto& info) { return std::string(info.param.option + 2); });

struct Ending {
  const char* name;
  // Ends the running client; false when that could not be done.
  bool (*end)(testing::PtyProcess& client);
  ExitStatus status;
  const char* last_words;
};

bool twice_ctrl_c(testing::PtyProcess& client) {
  return client.type("\x03") && client.wait_output("stopping", kRunTimeout) && client.type("\x03");
}
bool ctrl_backslash(testing::PtyProcess& client) { return client.type("\x1c"); }
bool sigterm(testing::PtyProcess& client) { return ::kill(client.pid(), SIGTERM) == 0; }
bool sighup(testing::PtyProcess& client) { return ::kill(client.pid(), SIGHUP) == 0; }
bool sidecar_dies(testing::PtyProcess& client) {
  const pid_t sidecar = testing::sidecar_of(client.pid());
  return sidecar > 0 && ::kill(sidecar, SIGKILL) == 0;
}

class ClientEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(ClientEnding, RestoresTheTerminalAndRemovesItsFolder) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir tmp;
  auto client =
      testing::PtyProcess::start(replay_client({"--sidecar", stuck_sidecar(tmp)}, tmp));
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(client->wait_output("loading model", kRunTimeout)) << client->output();
  ASSERT_EQ(client->echo_and_lines(), false) << "keys are read one at a time meanwhile";
  ASSERT_EQ(testing::replay_folders(tmp).size(), 1u);
  ASSERT_TRUE(GetParam().end(*client));
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_EQ(*status, GetParam().status) << client->output();
  EXPECT_NE(client->output().find(GetParam().last_words), std::string::npos) << client->output();
  expect_left_clean(*client, tmp);
  EXPECT_EQ(testing::children_left(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ClientEnding,
    ::testing::Values(
        Ending{"SecondCtrlC", twice_ctrl_c, {130, {}}, "stopped at once"},
        Ending{"CtrlBackslash", ctrl_backslash, {131, {}}, "stopped at once"},
        Ending{"Sigterm", sigterm, {0, {}}, "stopped"},
        Ending{"Sighup", sighup, {0, {}}, "stopped"},
        Ending{"SidecarKilled", sidecar_dies, {1, {}}, "rev-adadazu ended unexpectedly"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rev
