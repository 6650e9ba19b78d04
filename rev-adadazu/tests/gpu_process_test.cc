// The built program on Mesa's software Vulkan device (lavapipe), driven
// through pipes as the host drives it: the probe, the WAV run with --gpu and
// live starts with the GPU requested. Vulkan sees lavapipe alone (its ICD
// file); ggml offers that CPU-type device only when GGML_VK_VISIBLE_DEVICES
// names it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/session_host.h"

namespace rev {
namespace {

using testing::ExitStatus;
using testing::Host;
using testing::json;
using testing::MicSource;
using testing::Ms;
using testing::OneMic;
using testing::ProcessOptions;
using testing::RunResult;

const ExitStatus kExit0{0, {}};
const std::string kCpuProbe = R"({"event":"probe","backend":"cpu","gpu":false,"devices":[])" "}\n";
// Lavapipe builds its pipelines on first use, slowly; later processes find
// them in Mesa's cache.
constexpr Ms kGpuTimeout{600000};

// Where Vulkan looks for drivers and which devices ggml may offer.
enum class Driver {
  kLavapipe,        // lavapipe, not named: ggml leaves it out
  kLavapipeNamed,   // lavapipe, named by GGML_VK_VISIBLE_DEVICES
  kMissingLibrary,  // a driver file whose library does not exist
};

// Every run's driver file for Driver::kMissingLibrary.
const std::string& missing_driver_file() {
  static const testing::TempDir dir;
  static const std::string path = [] {
    const std::string file = dir.file("gone_icd.json");
    std::ofstream(file) << R"({"file_format_version":"1.0.0","ICD":{"library_path":")"
                        << dir.file("libvulkan_gone.so") << R"(","api_version":"1.3.0"}})";
    return file;
  }();
  return path;
}

void use_driver(ProcessOptions& options, Driver driver) {
  options.set_env.emplace_back("VK_ICD_FILENAMES", driver == Driver::kMissingLibrary
                                                       ? missing_driver_file()
                                                       : std::string(REV_LAVAPIPE_ICD));
  options.set_env.emplace_back("MESA_SHADER_CACHE_DIR", REV_MESA_CACHE_DIR);
  if (driver == Driver::kLavapipe) {
    options.unset_env.push_back("GGML_VK_VISIBLE_DEVICES");
  } else {
    options.set_env.emplace_back("GGML_VK_VISIBLE_DEVICES", "0");
  }
}

RunResult run(std::vector<std::string> args, Driver driver, const std::string& input = "") {
  ProcessOptions options{.program = REV_BINARY, .args = std::move(args),
                         .unset_env = {"TOVI_STT_DUMP"}};
  use_driver(options, driver);
  auto started = testing::Process::start(options);
  if (!started) throw std::runtime_error(started.error());
  if (!input.empty()) started->write_stdin(input);
  return started->finish(kGpuTimeout);
}

// Without a device ggml offers, every answer is the CPU build's, byte for
// byte; with lavapipe named, the probe lists it with its memory, and the
// version line and the probe command name the Vulkan backend.
TEST(GpuProbeTest, ListsTheGpusGgmlOffers) {
  for (Driver driver : {Driver::kLavapipe, Driver::kMissingLibrary}) {
    SCOPED_TRACE(static_cast<int>(driver));
    const RunResult probe = run({"--probe"}, driver);
    EXPECT_EQ(probe.status, kExit0);
    EXPECT_EQ(probe.out, kCpuProbe);
    EXPECT_EQ(run({}, driver, "{\"cmd\":\"probe\"}\n").out, kCpuProbe);
    EXPECT_TRUE(run({"--version"}, driver).out.starts_with("rev-adadazu 0.1.0 backend=cpu whisper="));
  }

  const RunResult probe = run({"--probe"}, Driver::kLavapipeNamed);
  EXPECT_EQ(probe.status, kExit0);
  EXPECT_TRUE(std::regex_match(
      probe.out, std::regex(R"(\{"event":"probe","backend":"vulkan","gpu":true,)"
                            R"("devices":\[\{"name":"llvmpipe[^"]*","vramMb":[1-9][0-9]*\}\]\}\n)")))
      << probe.out;
  EXPECT_EQ(run({}, Driver::kLavapipeNamed, "{\"cmd\":\"probe\"}\n").out, probe.out);
  EXPECT_TRUE(run({"--version"}, Driver::kLavapipeNamed)
                  .out.starts_with("rev-adadazu 0.1.0 backend=vulkan whisper="));
}

std::vector<json> finals_of(const std::string& out) {
  std::vector<json> finals;
  size_t begin = 0;
  for (size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', begin)) {
    json event = json::parse(out.substr(begin, nl - begin));
    if (testing::is_final(event)) finals.push_back(std::move(event));
    begin = nl + 1;
  }
  return finals;
}

// The same recogniser on the GPU: the WAV run with --gpu gives the CPU
// run's finals (text, language and times), and its log lines name the
// backend that ran. The fixtures cover both languages, detection between
// them, two utterances in a row and silence.
TEST(GpuWavTest, FinalsOnTheGpuAreTheCpusFinals) {
  struct Case {
    const char* file;
    const char* languages;
  };
  for (const Case& c : {Case{"ko_toby.wav", "ko"}, Case{"en_report.wav", "en"},
                        Case{"ko_two_utterances.wav", "ko"}, Case{"ko_then_en_8s.wav", "ko,en"},
                        Case{"silence_4s.wav", "ko"}}) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string> args = {"--wav", testing::data_file(c.file), "--model",
                                           testing::model_file(), "--vad", testing::vad_file(),
                                           "--mode", "fast", "--languages", c.languages};
    const RunResult cpu = run(args, Driver::kLavapipeNamed);
    std::vector<std::string> gpu_args = args;
    gpu_args.push_back("--gpu");
    const RunResult gpu = run(gpu_args, Driver::kLavapipeNamed);
    ASSERT_EQ(cpu.status, kExit0) << cpu.err;
    ASSERT_EQ(gpu.status, kExit0) << gpu.err;

    EXPECT_EQ(finals_of(gpu.out), finals_of(cpu.out)) << gpu.err;
    EXPECT_EQ(finals_of(cpu.out).size(), testing::expected_finals(c.file).size()) << cpu.out;
    EXPECT_NE(cpu.err.find("backend=cpu gpu=false warm-up"), std::string::npos) << cpu.err;
    EXPECT_NE(gpu.err.find("backend=vulkan gpu=true warm-up"), std::string::npos) << gpu.err;
    EXPECT_TRUE(std::regex_search(cpu.err, std::regex(R"(processed [0-9.]+s of audio in [0-9.]+s\n)")))
        << cpu.err;
    EXPECT_TRUE(std::regex_search(gpu.err,
                                  std::regex(R"(processed [0-9.]+s of audio in [0-9.]+s on vulkan\n)")))
        << gpu.err;
  }
}

// Whether the process has lavapipe's library mapped.
bool lavapipe_loaded(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("libvulkan_lvp") != std::string::npos) return true;
  }
  return false;
}

// A live start with the GPU requested decodes where the probe says it can:
// on lavapipe through Vulkan, or, with no usable driver at all, on the CPU
// by the CPU's rules, which it says once. A start on the CPU loads no
// Vulkan driver, GPU or not. Each session listens, answers a probe, gives
// the fixture's final and stops.
TEST(GpuSessionTest, AGpuRequestDecodesWhereTheProbeSaysItCan) {
  struct Case {
    Driver driver;
    bool use_gpu;
    const char* backend;
    size_t no_gpu_lines;  // "GPU requested, but no GPU device is present"
  };
  for (const Case& c : {Case{Driver::kLavapipeNamed, true, "vulkan", 0},
                        Case{Driver::kLavapipeNamed, false, "cpu", 0},
                        Case{Driver::kMissingLibrary, true, "cpu", 1}}) {
    SCOPED_TRACE(std::string(c.backend) + (c.use_gpu ? " requested" : " not requested"));
    OneMic mic(MicSource().silence(2).fixture("ko_meeting.wav").silence(2));
    ProcessOptions options = Host::options(mic.config);
    use_driver(options, c.driver);
    Host host(options);
    host.send(testing::start_command({{"device", "desk mic"}, {"useGpu", c.use_gpu}}));
    const auto ready = host.wait_for([](const json& e) { return e["event"] == "ready"; }, "ready",
                                     kGpuTimeout);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ((*ready)["backend"], c.backend);
    if (c.driver == Driver::kLavapipeNamed) EXPECT_EQ(lavapipe_loaded(host.pid()), c.use_gpu);
    // A probe while the session runs lists the same GPUs as ever.
    host.send({{"cmd", "probe"}});
    const auto probe = host.wait_for([](const json& e) { return e["event"] == "probe"; }, "probe",
                                     kGpuTimeout);
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ((*probe)["backend"], c.driver == Driver::kLavapipeNamed ? "vulkan" : "cpu");
    EXPECT_EQ((*probe)["devices"].size(), c.driver == Driver::kLavapipeNamed ? 1u : 0u) << *probe;
    ASSERT_TRUE(host.wait_for(testing::is_final, "final", kGpuTimeout));
    EXPECT_EQ(testing::texts(host.finals()), testing::expected_finals("ko_meeting.wav"))
        << host.err();
    host.send({{"cmd", "stop"}});
    ASSERT_TRUE(host.wait_for([](const json& e) { return testing::is_state(e, "idle"); }, "idle",
                              kGpuTimeout));
    EXPECT_EQ(host.finish(kGpuTimeout), kExit0) << host.err();
    size_t lines = 0;
    const std::string line = "GPU requested, but no GPU device is present: decoding on the CPU\n";
    for (size_t at = host.err().find(line); at != std::string::npos;
         at = host.err().find(line, at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, c.no_gpu_lines) << host.err();
    for (const json& e : host.events()) {
      EXPECT_NE(e["event"], "error") << e;
    }
  }
}

}  // namespace
}  // namespace rev
