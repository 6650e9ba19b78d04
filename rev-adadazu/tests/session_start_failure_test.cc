// Starts that fail, driven through the built program: what the host sees,
// the diagnostic line and the exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/damaged_models.h"
#include "support/session_host.h"

namespace rev {
namespace {

using testing::AlsaConfig;
using testing::ExitStatus;
using testing::Host;
using testing::is_state;
using testing::json;
using testing::state_event;

// The reply to a probe, as text. It is parsed before being compared, so member order and spacing
// do not matter. The device list is empty because the test that uses it writes no microphone into
// its ALSA configuration.
constexpr char kProbe[] = R"({"event":"probe","backend":"cpu","gpu":false,"devices":[]})";

// Takes the code first and the message second, while state_event wants them the other way round.
// Both are strings, so a mix-up would compile and only show as a failed comparison.
json error_state(const std::string& code, const std::string& message) {
  return state_event("error", nullptr, message, code);
}

// A start that failed after loading (and, with `warmed_up`, after the
// warm-up): its events, its diagnostic line and the exit status.
void expect_failed_start(Host& host, bool warmed_up, const std::string& code,
                         const std::string& program, const std::string& message, int status) {
  // The callers have already waited for the process to end by itself, so this status is the
  // program's own and not the result of a stop command.
  EXPECT_EQ(host.finish(), (ExitStatus{status, {}})) << host.err();
  // The whole event list is compared, in order. A "warming up" event in a model failure, or
  // anything sent after the error state, therefore fails the test.
  std::vector<json> want = {state_event("starting", nullptr, "loading model")};
  if (warmed_up) want.push_back(state_event("starting", nullptr, "warming up"));
  want.push_back(error_state(code, message));
  EXPECT_EQ(host.events(), want) << host.err();
  // The closing newline pins the end of the message: a diagnostic line with more text after it
  // does not match. Other lines may stand before or after it.
  EXPECT_NE(host.err().find("[REV-ADADAZU] start failed: " + program + " " + message + "\n"),
            std::string::npos)
      << host.err();
}

struct Failure {
  const char* name;
  json fields;           // start command members; "GARBAGE" names a file of junk,
                         // "FOLDER" a directory (in the message too)
  const char* code;      // wire code
  const char* program;   // its name in the diagnostic line
  const char* message;
  int status;
};

// GoogleTest picks this up by argument lookup, so it has to stay in the namespace of Failure.
// Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class ModelFailureTest : public ::testing::TestWithParam<Failure> {};

TEST_P(ModelFailureTest, ReportsItAndEndsTheProcess) {
  const Failure& f = GetParam();
  AlsaConfig config;  // no devices: nothing may be opened
  const std::string garbage = config.dir().file("garbage.bin");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program can read it.
  std::ofstream(garbage) << std::string(4096, 'x');
  const std::string folder = config.dir().file("folder");
  std::filesystem::create_directory(folder);
  // A copy, because the parameter is const and the real paths exist only once the temporary folder
  // does.
  json fields = f.fields;
  std::string message = f.message;
  // Only a value that equals the placeholder as a whole is replaced, so literal paths such as
  // /nonexistent/model.bin and the useGpu boolean pass through unchanged.
  for (auto& [key, value] : fields.items()) {
    if (value == "GARBAGE") value = garbage;
    if (value == "FOLDER") value = folder;
  }
  // 6 is the length of "FOLDER": "model file not found: FOLDER" becomes the same text with the
  // real path. Only the first occurrence is replaced, and a message without the word stays as it
  // is.
  if (const size_t at = message.find("FOLDER"); at != std::string::npos) {
    message.replace(at, 6, folder);
  }
  Host host(Host::options(config));
  host.send(testing::start_command(fields));
  ASSERT_TRUE(host.process().wait(testing::Ms(60000))) << "the process did not end";
  expect_failed_start(host, false, f.code, f.program, message, f.status);
}

// With useGpu set, junk as the speech model changes the code to gpu_init_failed and the status
// from 3 to 5, while junk as the VAD model keeps model_load_failed and 3. The names end up in test
// names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Starts, ModelFailureTest,
    ::testing::Values(
        Failure{"missing_model", {{"modelPath", "/nonexistent/model.bin"}}, "model_missing",
                "ModelMissing", "model file not found: /nonexistent/model.bin", 3},
        Failure{"missing_vad_model", {{"vadModelPath", "/nonexistent/vad.bin"}}, "model_missing",
                "ModelMissing", "model file not found: /nonexistent/vad.bin", 3},
        Failure{"directory_as_model", {{"modelPath", "FOLDER"}}, "model_missing", "ModelMissing",
                "model file not found: FOLDER", 3},
        Failure{"directory_as_vad_model", {{"vadModelPath", "FOLDER"}}, "model_missing",
                "ModelMissing", "model file not found: FOLDER", 3},
        Failure{"unloadable_model", {{"modelPath", "GARBAGE"}}, "model_load_failed",
                "ModelLoadFailed", "InitError", 3},
        Failure{"unloadable_model_on_gpu", {{"modelPath", "GARBAGE"}, {"useGpu", true}},
                "gpu_init_failed", "GpuInitFailed", "InitError", 5},
        Failure{"unloadable_vad_model", {{"vadModelPath", "GARBAGE"}}, "model_load_failed",
                "ModelLoadFailed", "vad model load failed: NullPointer", 3},
        Failure{"unloadable_vad_model_on_gpu", {{"vadModelPath", "GARBAGE"}, {"useGpu", true}},
                "model_load_failed", "ModelLoadFailed", "vad model load failed: NullPointer", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Model files the library would abort on, throw on or take as an empty
// model, made from the bundled models: a live start refuses each as a model
// that cannot be loaded, before the warm-up.
TEST(DamagedModelTest, DamagedOrSwappedModelFilesFailTheStart) {
  AlsaConfig config;
  // Copies first and cuts the copy, so the bundled model stays whole. copy_file throws if the
  // target exists, so each case needs a file name of its own.
  const auto cut = [&](const std::string& from, const std::string& name, uintmax_t size) {
    const std::string path = config.dir().file(name);
    std::filesystem::copy_file(from, path);
    std::filesystem::resize_file(path, size);
    return path;
  };
  const auto damaged = [&](std::string (*damage)(std::string), const std::string& name) {
    const std::string path = config.dir().file(name);
    testing::write_bytes(path, damage(testing::file_bytes(testing::model_file())));
    return path;
  };
  const std::string init_error = "InitError";
  const std::string vad_error = "vad model load failed: NullPointer";
  // All files are made here, before the first start. With the paths swapped both models are wrong,
  // and the expected message is the speech model's.
  const struct {
    const char* name;
    std::string model, vad, message;
  } cases[] = {
      {"paths swapped", testing::vad_file(), testing::model_file(), init_error},
      {"model cut to 1000 bytes", cut(testing::model_file(), "m1000", 1000), testing::vad_file(),
       init_error},
      {"model cut to 200 KiB", cut(testing::model_file(), "m200k", 200 * 1024),
       testing::vad_file(), init_error},
      {"VAD model cut to 40 bytes", testing::model_file(), cut(testing::vad_file(), "v40", 40),
       vad_error},
      {"empty VAD model", testing::model_file(), cut(testing::vad_file(), "v0", 0), vad_error},
      {"tensor of five dimensions",
       damaged(testing::model_with_five_dims, "five-dims"), testing::vad_file(), init_error},
      {"tensor whose size overflows",
       damaged(testing::model_with_overflowing_tensor, "huge-tensor"), testing::vad_file(),
       init_error},
      {"text width that does not split into its heads",
       damaged(testing::model_with_three_text_heads, "three-heads"), testing::vad_file(),
       init_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed start ends the process, so each case needs a new one.
    Host host(Host::options(config));
    host.send(testing::start_command({{"modelPath", c.model}, {"vadModelPath", c.vad}}));
    ASSERT_TRUE(host.process().wait(testing::Ms(60000))) << "the process did not end";
    expect_failed_start(host, false, "model_load_failed", "ModelLoadFailed", c.message, 3);
  }
}

// Has no status member, unlike Failure: a microphone failure is expected to end with 4 whatever
// its code.
struct MicFailure {
  const char* name;
  std::string pcms;  // ALSA configuration after the plugin type
  const char* code;
  const char* program;
  const char* message;
};

void PrintTo(const MicFailure& f, std::ostream* os) { *os << f.name; }

class MicFailureTest : public ::testing::TestWithParam<MicFailure> {};

TEST_P(MicFailureTest, EndsTheProcessWithStatusFour) {
  const MicFailure& f = GetParam();
  AlsaConfig config(testing::plugin_type() + f.pcms);
  Host host(Host::options(config));
  // Taken before the command is sent, so the measured time also covers loading and warm-up. That
  // makes it fit for a lower bound only.
  const auto sent = std::chrono::steady_clock::now();
  host.send(testing::start_command());
  ASSERT_TRUE(host.process().wait(testing::Ms(60000))) << "the process did not end";
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  // The microphone error comes after the warm-up, so both "starting" events are expected before
  // it.
  expect_failed_start(host, true, f.code, f.program, f.message, 4);
  // Compared as a std::string, since comparing two char pointers would compare addresses. The
  // other failures are reported without a wait, so they have no minimum time.
  if (std::string(f.message) == "microphone did not open in time") {
    EXPECT_GE(took, 10.0) << "gave up before the 10 s wait was over";
  }
}

// The slow device's delay of 300000 ms is five minutes, far beyond the 60 s the test allows, so a
// program that waited for the device to start would fail there.
INSTANTIATE_TEST_SUITE_P(
    Starts, MicFailureTest,
    ::testing::Values(
        // Opens, but starting it takes minutes: the start must not wait
        // for the capture thread to come back.
        MicFailure{"never_opens",
                   testing::pcm({.name = "slow", .rate = 16000, .channels = 1,
                                 .start_delay_ms = 300000}) +
                       testing::default_is("slow"),
                   "mic_unavailable", "MicUnavailable", "microphone did not open in time"},
        MicFailure{"no_such_card", "pcm.default { type hw card 29 }\n", "mic_unavailable",
                   "MicUnavailable", "default input config: No such file or directory"},
        // Opening it fails with EACCES whoever runs the test, root included.
        MicFailure{"no_permission",
                   "pcm.default { type file slave.pcm { type null } file \"/dev/null\""
                   " infile \"/proc/sys/vm/drop_caches\" }\n",
                   "mic_permission", "MicPermission", "default input config: Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LanguageFailureTest, ARefusedListKeepsTheSidecarIdle) {
  AlsaConfig config;
  Host host(Host::options(config));
  host.send(testing::start_command({{"languages", {"ko", "xx"}}}));
  host.send({{"cmd", "probe"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return e["event"] == "probe"; }, "probe"));
  // Exactly these two events: a "starting" state would mean that loading had begun before the
  // languages were checked. The probe reply shows that the process still takes commands.
  EXPECT_EQ(host.events(), (std::vector<json>{error_state("bad_command", "unsupported language: xx"),
                                              json::parse(kProbe)}));
  EXPECT_EQ(host.finish(), (ExitStatus{0, {}})) << host.err();
  EXPECT_NE(host.err().find("[REV-ADADAZU] start failed: BadCommand unsupported language: xx\n"),
            std::string::npos)
      << host.err();
}

TEST(LanguageFailureTest, ARefusedListStopsTheRunningSessionFirst) {
  AlsaConfig config(testing::plugin_type() +
                    testing::pcm({.name = "quiet", .rate = 16000, .channels = 1, .at_end = "silence"}) +
                    testing::default_is("quiet"));
  Host host(Host::options(config));
  host.send(testing::start_command());
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "listening"); }, "listening"));
  // Waits until the session is really producing events, so that a late one would have a chance to
  // show up after the error.
  ASSERT_TRUE(host.wait_for([](const json& e) { return e["event"] == "level"; }, "a level"));
  host.send(testing::start_command({{"languages", json::array()}}));
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "error"); }, "error state"));
  EXPECT_EQ(host.events().back(), error_state("bad_command", "languages must not be empty"));
  // The index of the error event. It is taken from events(true), the same list that is counted at
  // the end, as the two numbers must be comparable.
  const size_t error_at = host.events(true).size() - 1;
  host.send({{"cmd", "probe"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return e["event"] == "probe"; }, "probe"));
  EXPECT_EQ(host.finish(), (ExitStatus{0, {}})) << host.err();
  // The old session was over before the error: nothing of it comes after.
  const std::vector<json> all = host.events(true);
  // The error and the probe reply are the last two: with the error at index 6 the list must hold 8
  // events. One late event of the old session would make it 9.
  ASSERT_EQ(all.size(), error_at + 2) << host.summary();
  // The refused start takes the session from listening straight to the error state, without
  // reporting idle in between.
  for (const json& e : host.events()) EXPECT_FALSE(is_state(e, "idle")) << e;
}

}  // namespace
}  // namespace rev
