// A model hub of the tests' own: support/hub_server.py on a free port of
// 127.0.0.1, serving the repositories written into its folder.
#ifndef REV_ADADAZU_LISTEN_TESTS_SUPPORT_HUB_SERVER_H_
#define REV_ADADAZU_LISTEN_TESTS_SUPPORT_HUB_SERVER_H_

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/alsa_config.h"
#include "support/process_runner.h"

namespace rev::testing {

class HubServer {
 public:
  // Starts the server; ok() is false (and error() says why) when it did not.
  HubServer() {
    const std::optional<std::string> python = find_program("python3");
    if (!python) {
      error_ = "python3 is not installed (scripts/setup installs it)";
      return;
    }
    auto process = Process::start({.program = *python,
                                   .args = {REV_HUB_SERVER, "--root", root_.path().string(), "--log",
                                            root_.file("requests.log"), "--lifetime", "600"}});
    if (!process) {
      error_ = process.error();
      return;
    }
    process_.emplace(std::move(*process));
    const std::optional<std::string> line = process_->read_line(Ms(20000));
    if (!line || !line->starts_with("PORT ")) {
      error_ = "the hub server did not start: " + process_->err();
      return;
    }
    endpoint_ = "http://127.0.0.1:" + line->substr(5);
  }

  bool ok() const { return !endpoint_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& endpoint() const { return endpoint_; }

  // Writes `data` as `file` of repository `repo` ("owner/name"); a file
  // starting with '.' sets a fault (see hub_server.py).
  void put(const std::string& repo, const std::string& file, const std::string& data) const {
    const std::filesystem::path folder = root_.path() / repo;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / file, std::ios::binary | std::ios::trunc) << data;
  }
  void remove(const std::string& repo, const std::string& file) const {
    std::filesystem::remove(root_.path() / repo / file);
  }

  // The requests so far, one "METHOD PATH RANGE" line each.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream log(root_.file("requests.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir root_;
  std::optional<Process> process_;
  std::string endpoint_;
  std::string error_;
};

// `size` bytes that differ from run to run of the generator's seed.
inline std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace rev::testing

#endif  // REV_ADADAZU_LISTEN_TESTS_SUPPORT_HUB_SERVER_H_
