// Running the built client as a person does, and reading what it left: its
// event log, its temporary folders, the processes it started.
#ifndef REV_LISTEN_TESTS_SUPPORT_CLIENT_SUPPORT_H_
#define REV_LISTEN_TESTS_SUPPORT_CLIENT_SUPPORT_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/pty_runner.h"
#include "support/session_host.h"

namespace rev::testing {

// Generous: a replay of a few seconds ends by itself well within it.
inline const Ms kRunTimeout{120000};

inline std::vector<std::string> client_args(const std::string& wav,
                                            const std::string& model = model_file()) {
  return {"--replay", wav, "--model", model, "--vad", vad_file(), "--mode", "fast"};
}

// The client with `args`; its temporary folders and its default log go to
// `tmp`.
inline ProcessOptions client_options(std::vector<std::string> args, const TempDir& tmp) {
  return {.program = REV_LISTEN_BINARY,
          .args = std::move(args),
          .set_env = {{"TMPDIR", tmp.path().string()}},
          .unset_env = {"TOVI_STT_DUMP"}};
}

// The replay folders the client made under `tmp` and left behind.
inline std::vector<std::string> replay_folders(const TempDir& tmp) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    if (entry.is_directory()) left.push_back(entry.path().filename().string());
  }
  return left;
}

// Processes whose parent is this test (orphans come to it as the subreaper).
inline std::vector<std::string> children_left() {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) found.push_back(line.substr(0, close + 1));
  }
  return found;
}

// The sidecar the client runs (its only child).
inline pid_t sidecar_of(pid_t client) {
  const std::string children = "/proc/" + std::to_string(client) + "/task/" +
                               std::to_string(client) + "/children";
  pid_t sidecar = 0;
  std::ifstream(children) >> sidecar;
  return sidecar;
}

inline std::vector<json> read_events(const std::string& path) {
  std::vector<json> records;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
  return records;
}

// Waits until the client's event log holds a line with `text`, reading the
// screen meanwhile.
inline bool wait_event(PtyProcess& client, const std::string& events, const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + kRunTimeout;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(events);
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) return true;
    }
    if (client.wait(Ms(20))) return false;
  }
  return false;
}

// What the client wrote to its terminal after `text`, which must be there;
// the terminal's "\r\n" line ends read as "\n".
inline std::string after(std::string output, const std::string& text) {
  for (size_t at; (at = output.find("\r\n")) != std::string::npos;) output.erase(at, 1);
  const size_t at = output.rfind(text);
  EXPECT_NE(at, std::string::npos) << output;
  return at == std::string::npos ? std::string() : output.substr(at + text.size());
}

// The lines of a text, without their "\n".
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A sidecar stuck in its start, as one loading a large model from a slow
// disk is: it reports the load and then answers nothing, not even a stop.
inline std::string stuck_sidecar(const TempDir& tmp) {
  const std::string path = tmp.file("stuck-sidecar");
  std::ofstream(path)
      << "#!/bin/sh\n"
         "if [ \"$1\" = --devices ]; then echo '{\"event\":\"input_devices\",\"devices\":[]}'; exit 0; fi\n"
         "echo '{\"event\":\"state\",\"state\":\"starting\",\"deviceName\":null,"
         "\"message\":\"loading model\",\"code\":null}'\n"
         "exec sleep 600\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace rev::testing

#endif  // REV_LISTEN_TESTS_SUPPORT_CLIENT_SUPPORT_H_
