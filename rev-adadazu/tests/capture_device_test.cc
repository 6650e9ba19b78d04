// Device lookup, default configuration and opening failures on real
// libasound, with test PCMs in a private ALSA configuration.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "capture/audio_queue.h"
#include "capture/alsa/capture_format.h"
#include "capture/alsa/device_lookup.h"
#include "capture/alsa/open_error.h"
#include "capture/alsa/open_input.h"
#include "capture/alsa/pcm_open.h"
#include "capture/wanted_device.h"
#include "support/alsa_config.h"
#include "support/stderr_capture.h"
#include "support/test_mics.h"

namespace rev {
namespace {

using testing::AlsaConfig;
using testing::TestMic;

// Opening it fails with EACCES whoever runs the test, root included: the
// kernel refuses to read this write-only setting to everybody.
const char kClosedPcm[] =
    "pcm.closed { type file slave.pcm { type null } file \"/dev/null\""
    " infile \"/proc/sys/vm/drop_caches\" hint.show on }\n";

// A listed test microphone.
std::string mic_pcm(const std::string& id) { return testing::pcm({.name = id}); }

// ALSA's null device, and PCMs that lead only to it: no capture source for
// a person. A file PCM that reads its input from a file is one.
const char kNullPcms[] =
    "pcm.null { type null hint.show on }\n"
    "pcm.tonull { type plug slave.pcm \"null\" hint.show on }\n"
    "pcm.inline { type softvol slave.pcm { type null } control.name x hint.show on }\n"
    "pcm.twoway { type asym playback.pcm \"Mic A\" capture.pcm \"null\" hint.show on }\n"
    "pcm.fromfile { type file slave.pcm \"null\" file \"/dev/null\" infile \"/dev/zero\""
    " hint.show on }\n";

TEST(DeviceLookupTest, FindsExactlyTheNamedCaptureDevice) {
  AlsaConfig config(testing::plugin_type() + mic_pcm("Mic A") + mic_pcm("caf\xc3\xa9") +
                    mic_pcm("bad\xff") + "pcm.gone { type hw card 29 hint.show on }\n" +
                    testing::pcm({.name = "hidden", .listed = false}) + kClosedPcm + kNullPcms);
  config.use();
  struct Case {
    std::string name;
    bool found;
    int unusable;
  };
  const Case cases[] = {
      {"Mic A", true, 0},      {"café", true, 0},      {"mic a", false, 0},
      {" Mic A", false, 0},    {"Mic A ", false, 0},   {"MIC A", false, 0},
      {"bad\xff", false, 0},   {"gone", false, 0},     {"hidden", false, 0},
      {"", false, 0},          {"null", false, 0},     {"tonull", false, 0},
      {"inline", false, 0},    {"twoway", false, 0},   {"fromfile", true, 0},
      // Present, but not to be opened by this user.
      {"closed", false, -EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE('"' + c.name + '"');
    const DeviceLookup found = find_input_device(c.name);
    EXPECT_EQ(found.name.has_value(), c.found);
    if (found.name) {
      EXPECT_EQ(*found.name, c.name);
    }
    EXPECT_EQ(found.unusable, c.unusable);
  }
}

// A device that one open at a time may hold, as a sound card's own device:
// while another open holds it, it is present but not found, and opening it
// by name falls back to the default with a line that says why.
TEST(DeviceLookupTest, ADeviceAnotherOpenHoldsIsPresentButUnusable) {
  AlsaConfig config;
  const TestMic held_mic = {.name = "held", .rate = 16000, .channels = 1,
                            .lock = config.dir().file("held.lock")};
  config.write(testing::plugin_type() + testing::pcm(held_mic) +
               testing::pcm({.name = "other", .rate = 16000, .channels = 1}) +
               testing::default_is("other"));
  config.use();
  snd_pcm_t* holder = nullptr;
  ASSERT_EQ(snd_pcm_open(&holder, "held", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK), 0);
  EXPECT_EQ(find_input_device("held").name, std::nullopt);
  EXPECT_EQ(find_input_device("held").unusable, -EBUSY);
  {
    auto [sender, receiver] = make_audio_queue();
    testing::StderrCapture err;
    OpenResult opened = open_input("held", sender);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->name, "default");
    EXPECT_EQ(err.text(),
              "[REV-ADADAZU] input device \"held\" cannot be opened (Device or resource busy), "
              "using default\n");
  }
  snd_pcm_close(holder);
  EXPECT_EQ(find_input_device("held").name, "held");
}

// Two callers waiting at once for one PCM that is slow to open each get a
// PCM of their own.
TEST(DeviceLookupTest, TwoWaitersOfOneSlowOpenGetAPcmEach) {
  AlsaConfig config(testing::plugin_type() +
                    testing::pcm({.name = "slow", .rate = 16000, .channels = 1,
                                  .open_delay_ms = 500}));
  config.use();
  std::expected<snd_pcm_t*, int> first = std::unexpected(0);
  std::thread early([&] { first = open_capture_pcm("slow", std::chrono::milliseconds(5000)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first open is under way
  const std::expected<snd_pcm_t*, int> second =
      open_capture_pcm("slow", std::chrono::milliseconds(5000));
  early.join();
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(*first, *second);
  snd_pcm_close(*first);
  if (*second != *first) snd_pcm_close(*second);
}

// Threads of this process doing a PCM open (by the name they give
// themselves; the sanitizers and libraries may run threads of their own).
size_t open_threads() {
  size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    n += name == "stt-alsa-open";
  }
  return n;
}

// A file PCM named "fifo" reading a pipe nobody writes to: it waits in its
// open until release() brings a writer.
class HangingPcm {
 public:
  explicit HangingPcm(const std::string& more_config = {}) : fifo_(config_.dir().file("fifo")) {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) std::abort();
    config_.write("pcm.fifo { type file slave.pcm { type null } file \"/dev/null\" infile \"" +
                  fifo_ + "\" hint.show on }\n" + more_config);
    config_.use();
  }

  // A writer lets the pending open return (one nobody waits for closes what
  // it opened); a new open then succeeds. Returns once no open thread is
  // left (or after five seconds).
  void release() {
    const int writer = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::expected<snd_pcm_t*, int> opened = open_capture_pcm("fifo", kProbeOpenLimit);
    ::close(writer);
    ASSERT_TRUE(opened.has_value());
    snd_pcm_close(*opened);
    for (int i = 0; i < 500 && open_threads() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  AlsaConfig config_;
  std::string fifo_;
};

TEST(DeviceLookupTest, APcmThatWaitsInItsOpenHoldsNobody) {
  HangingPcm pcm(testing::plugin_type() + mic_pcm("other"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(open_capture_pcm("fifo", std::chrono::milliseconds(200)), std::unexpected(-ETIMEDOUT));
  EXPECT_EQ(find_input_device("fifo").name, std::nullopt);  // the probe gives up
  EXPECT_EQ(find_input_device("other").name, "other");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  pcm.release();
}

TEST(DeviceLookupTest, RepeatedLookupsOfAHangingDeviceKeepOneOpenThread) {
  HangingPcm pcm;
  EXPECT_EQ(open_capture_pcm("fifo", std::chrono::milliseconds(50)), std::unexpected(-ETIMEDOUT));
  EXPECT_EQ(open_threads(), 1u);  // the open left waiting
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(open_capture_pcm("fifo", std::chrono::milliseconds(50)),
              std::unexpected(-ETIMEDOUT));
    EXPECT_EQ(open_threads(), 1u) << "open " << i;
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(find_input_device("fifo").name, std::nullopt);
    EXPECT_EQ(open_threads(), 1u) << "lookup " << i;
  }

  // Once a writer comes, the one pending open returns and its thread ends.
  pcm.release();
  EXPECT_EQ(open_threads(), 0u);
}

TEST(DeviceLookupTest, WantedDeviceIsACopyAndNothingOnceBroken) {
  WantedDevice cell(std::string("Mic A"));
  EXPECT_EQ(wanted_device(cell), "Mic A");
  EXPECT_TRUE(cell.set(std::nullopt));
  EXPECT_EQ(wanted_device(cell), std::nullopt);
  EXPECT_TRUE(cell.set("B"));
  cell.mark_broken();
  EXPECT_EQ(wanted_device(cell), std::nullopt);
  EXPECT_FALSE(cell.set("C"));
}

// The capture thread learns of a change at once: the cell counts changes
// and calls its watcher for each, but not for an update that names the
// device already wanted (every update names one).
TEST(DeviceLookupTest, WantedDeviceTellsItsWatcherOfEachChange) {
  WantedDevice cell(std::string("A"));
  int calls = 0;
  cell.watch([&] { ++calls; });
  EXPECT_TRUE(cell.set("A"));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(cell.changes(), 0u);
  EXPECT_TRUE(cell.set("B"));
  EXPECT_TRUE(cell.set(std::nullopt));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(cell.changes(), 2u);
  cell.watch(nullptr);
  EXPECT_TRUE(cell.set("C"));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(cell.changes(), 3u);
  cell.watch([&] { ++calls; });
  cell.mark_broken();
  EXPECT_FALSE(cell.set("D"));
  EXPECT_EQ(calls, 2);
}

TEST(DefaultFormatTest, TakesTheDevicesOwnSettingsAndPrefersCommonOnesInRanges) {
  struct Case {
    const char* what;
    TestMic mic;
    CaptureFormat want;
  };
  const Case cases[] = {
      {"fixed hardware settings are taken whatever they are",
       {.name = "fixed", .format = "U8", .rate = 16000, .channels = 1},
       {1, 16000, SND_PCM_FORMAT_U8}},
      {"wide ranges: 48 kHz, stereo, the most precise format",
       {.name = "wide", .format = "S16_LE,S32_LE,FLOAT_LE",
        .ranges = "rate_min 8000 rate_max 96000 channels_min 1 channels_max 8"},
       {2, 48000, SND_PCM_FORMAT_FLOAT}},
      {"ranges below the preferred values: the nearest",
       {.name = "low", .format = "U16_LE,S16_LE",
        .ranges = "rate_min 8000 rate_max 16000 channels_min 1 channels_max 1"},
       {1, 16000, SND_PCM_FORMAT_S16}},
      {"ranges above them",
       {.name = "high", .format = "S24_3LE,S16_LE",
        .ranges = "rate_min 88200 rate_max 192000 channels_min 4 channels_max 8"},
       {4, 88200, SND_PCM_FORMAT_S16}},
      {"none of the pipeline's formats: ALSA's first",
       {.name = "odd", .format = "FLOAT64_LE,U8", .rate = 8000, .channels = 1},
       {1, 8000, SND_PCM_FORMAT_U8}},
  };
  std::string text = testing::plugin_type();
  for (const Case& c : cases) text += testing::pcm(c.mic);
  // A conversion layer over fixed 44.1 kHz hardware keeps the hardware rate.
  text += testing::pcm({.name = "hw44", .rate = 44100, .channels = 2, .listed = false});
  text += "pcm.plugged { type plug slave.pcm \"hw44\" }\n";
  AlsaConfig config(text);
  config.use();

  auto check = [](const char* name, const CaptureFormat& want) {
    SCOPED_TRACE(name);
    snd_pcm_t* pcm = nullptr;
    ASSERT_EQ(snd_pcm_open(&pcm, name, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK), 0);
    const std::expected<CaptureFormat, int> got = default_capture_format(pcm);
    snd_pcm_close(pcm);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->channels, want.channels);
    EXPECT_EQ(got->rate, want.rate);
    EXPECT_EQ(snd_pcm_format_name(got->format), std::string(snd_pcm_format_name(want.format)));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    check(c.mic.name.c_str(), c.want);
  }
  check("plugged", {2, 44100, SND_PCM_FORMAT_FLOAT});
}

TEST(OpenInputTest, FailuresAndTheFallbackToTheDefault) {
  const TestMic mic = {.name = "Mic A", .format = "S16_LE", .rate = 16000, .channels = 1};
  struct Case {
    const char* what;
    std::string config;
    std::optional<std::string> wanted;
    std::string result;  // the opened name, or the error text
    bool opened;
    std::string log;
    stt::ErrorCode code = stt::ErrorCode::kMicUnavailable;  // a failure's
  };
  const std::string plugin = testing::plugin_type();
  const std::string with_default = plugin + testing::pcm(mic) + testing::default_is("Mic A");
  const Case cases[] = {
      {"the wanted device", with_default, "Mic A", "Mic A", true, ""},
      {"no wish: the default", with_default, std::nullopt, "default", true, ""},
      {"a name that differs in case falls back to the default", with_default, "mic a", "default",
       true, "[REV-ADADAZU] input device \"mic a\" not found, using default\n"},
      {"surrounding space", with_default, " Mic A", "default", true,
       "[REV-ADADAZU] input device \" Mic A\" not found, using default\n"},
      {"no default device", plugin + testing::pcm(mic), std::nullopt, "no default input device",
       false, ""},
      {"wanted device missing and no default", plugin, "USB \"2\"", "no default input device",
       false, "[REV-ADADAZU] input device \"USB \\\"2\\\"\" not found, using default\n"},
      {"8-bit samples",
       plugin + testing::pcm({.name = "u8", .format = "U8"}) + testing::default_is("u8"),
       std::nullopt, "unsupported sample format U8", false, ""},
      {"64-bit float samples",
       plugin + testing::pcm({.name = "f64", .format = "FLOAT64_LE"}) + testing::default_is("f64"),
       std::nullopt, "unsupported sample format F64", false, ""},
      {"packed 24-bit samples", plugin + testing::pcm({.name = "s24", .format = "S24_3LE"}),
       "s24", "unsupported sample format S24_3LE", false, ""},
      {"a wanted device closed to this user: the default", with_default + kClosedPcm, "closed",
       "default", true,
       "[REV-ADADAZU] input device \"closed\" cannot be opened (Permission denied), using "
       "default\n"},
      {"a default closed to this user",
       "pcm.default { type file slave.pcm { type null } file \"/dev/null\""
       " infile \"/proc/sys/vm/drop_caches\" }\n",
       std::nullopt, "default input config: Permission denied", false, "",
       stt::ErrorCode::kMicPermission},
      {"a default on a sound card that is not there", "pcm.default { type hw card 29 }\n",
       std::nullopt, "default input config: No such file or directory", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AlsaConfig config(c.config);
    config.use();
    auto [sender, receiver] = make_audio_queue();
    testing::StderrCapture err;
    OpenResult opened = open_input(c.wanted, sender);
    ASSERT_EQ(opened.has_value(), c.opened) << (opened ? opened->name : opened.error().message);
    EXPECT_EQ(opened ? opened->name : opened.error().message, c.result);
    if (!opened) {
      EXPECT_EQ(opened.error().code, c.code);
    }
    if (opened) {
      EXPECT_EQ(opened->sample_rate, 16000u);
    }
    EXPECT_EQ(err.text(), c.log);
  }
}

// The code is decided by ALSA's error number where the open fails, and
// only EACCES is a refusal of this user.
TEST(OpenErrorCodeTest, OnlyARefusalOfThisUserIsAPermissionError) {
  struct Case {
    int err;
    stt::ErrorCode code;
    const char* message;
  };
  const Case cases[] = {
      {-EACCES, stt::ErrorCode::kMicPermission, "default input config: Permission denied"},
      {-EPERM, stt::ErrorCode::kMicUnavailable, "default input config: Operation not permitted"},
      {-ENOENT, stt::ErrorCode::kMicUnavailable, "default input config: No such file or directory"},
      {-EBUSY, stt::ErrorCode::kMicUnavailable, "default input config: Device or resource busy"},
      {-ENODEV, stt::ErrorCode::kMicUnavailable, "default input config: No such device"},
  };
  for (const Case& c : cases) {
    const OpenError error = alsa_open_error("default input config: ", c.err);
    EXPECT_EQ(error.code, c.code) << c.message;
    EXPECT_EQ(error.message, c.message);
  }
}

}  // namespace
}  // namespace rev
