// The client's default diagnostic log when something is already at its name
// in the shared temporary folder: whatever was planted there stays as it
// was, and the log goes to a new private file that the client names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/client_support.h"
#include "support/damaged_models.h"
#include "support/file_modes.h"

namespace rev {
namespace {

using testing::TempDir;

// The client started through a shell that first plants `plant` (a shell
// command, with $log the default log's path) and then becomes the client:
// exec keeps the process id, so $log is the very name the client will use.
testing::ProcessOptions planting_client(const std::string& plant, std::vector<std::string> args,
                                        const TempDir& tmp) {
  testing::ProcessOptions options = testing::client_options({}, tmp);
  options.program = "/bin/sh";
  options.args = {"-c", "log=\"$TMPDIR/rev-adadazu-listen-$(id -u)-$$.log\" && " + plant +
                            " && exec \"$0\" \"$@\"",
                  REV_LISTEN_BINARY};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return options;
}

TEST(ClientDefaultLog, WhatIsPlantedAtItsNameIsLeftAsItWas) {
  testing::ScopedUmask umask(022);
  TempDir tmp;
  testing::make_shared_dir(tmp.path());
  const std::string cut = tmp.file("cut.bin");
  testing::write_bytes(cut, testing::file_bytes(testing::model_file()).substr(0, 1000));
  const std::string victim = tmp.file("victim");
  testing::plant_file(victim, "the user's own file\n", 0644);
  struct Case {
    const char* what;
    std::string plant;
    bool link;
  };
  const Case cases[] = {
      {"a file anyone may read", "printf 'planted\\n' > \"$log\" && chmod 0666 \"$log\"", false},
      {"a link to the user's file", "ln -s '" + victim + "' \"$log\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = testing::Process::start(
        planting_client(c.plant,
                        {"--model", cut, "--vad", testing::vad_file(), "--replay",
                         testing::data_file("ko_toby.wav")},
                        tmp));
    ASSERT_TRUE(client) << client.error();
    const std::string planted = tmp.file("rev-adadazu-listen-" + std::to_string(::getuid()) + "-" +
                                         std::to_string(client->pid()) + ".log");
    const testing::RunResult run = client->finish(testing::kRunTimeout);
    EXPECT_EQ(run.status, (testing::ExitStatus{3, {}})) << run.out << run.err;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m, std::regex("its diagnostic lines are in (\\S+)\n$")))
        << run.out;
    const std::string log = m[1];
    const std::string stem = planted.substr(0, planted.size() - 4);  // without ".log"
    EXPECT_TRUE(log.starts_with(stem + "-") && log.ends_with(".log") &&
                log.size() == planted.size() + 7)
        << log;
    EXPECT_EQ(testing::mode_of(log), 0600);
    const std::vector<std::string> lines = testing::lines_of(testing::file_bytes(log));
    ASSERT_GE(lines.size(), 2u) << log;
    EXPECT_TRUE(lines[0].starts_with("# rev-adadazu-listen, process " +
                                     std::to_string(client->pid()) + ","))
        << lines[0];
    EXPECT_NE(testing::file_bytes(log).find("[REV-ADADAZU] model file \"" + cut + "\" refused"),
              std::string::npos)
        << testing::file_bytes(log);

    if (c.link) {
      EXPECT_EQ(std::filesystem::read_symlink(planted), victim);
    } else {
      EXPECT_EQ(testing::file_bytes(planted), "planted\n");
      EXPECT_EQ(testing::mode_of(planted), 0666);
    }
    std::filesystem::remove(planted);
    std::filesystem::remove(log);
  }
  EXPECT_EQ(testing::file_bytes(victim), "the user's own file\n");
}

}  // namespace
}  // namespace rev
