// Faults on the live path, driven through the built program: the stream
// breaking, the device going away and coming back, a host that closes or
// stops reading stdout, stdin closing during a start and a flood of command
// lines. Each test checks what the host sees and that no final is lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/session_host.h"

namespace rev {
namespace {

using testing::AlsaConfig;
using testing::ExitStatus;
using testing::expected_finals;
using testing::Host;
using testing::is_final;
using testing::is_state;
using testing::json;
using testing::MicSource;
using testing::Ms;
using testing::state_event;
using testing::TestMic;

using Clock = std::chrono::steady_clock;

const ExitStatus kExit0{0, {}};

void touch(const std::string& path) { std::ofstream(path) << "x"; }

// "desk mic", the only device and the default, playing `source` once and
// then silence; it goes away when `fail_file` appears.
struct DeskMic {
  explicit DeskMic(const MicSource& source) {
    mic = testing::playing_mic("desk mic", source.write(config.dir().file("mic.raw")));
    mic.fail_file = config.dir().file("gone");
    plug_in();
  }
  void plug_in() { config.write(testing::plugin_type() + testing::pcm(mic) + testing::default_is("desk mic")); }
  // The device vanishes from the configuration and its open stream fails.
  void pull_out() {
    config.write(testing::plugin_type());
    touch(mic.fail_file);
  }
  void break_stream() { touch(mic.fail_file); }

  AlsaConfig config;
  TestMic mic;
};

// The utterance ids of the offset lines on stderr, in order.
std::vector<int> closed_utterances(const std::string& err) {
  std::vector<int> ids;
  const std::regex offset(R"(\[REV-ADADAZU\] utterance (\d+) offset)");
  for (std::sregex_iterator it(err.begin(), err.end(), offset), end; it != end; ++it) {
    ids.push_back(std::stoi((*it)[1]));
  }
  return ids;
}

// Every utterance the analyser closed got exactly one final, in order, and
// no final came for any other.
void expect_no_final_lost(const Host& host) {
  std::vector<int> finals;
  for (const json& f : host.finals()) finals.push_back(f["utteranceId"]);
  EXPECT_EQ(finals, closed_utterances(host.err())) << host.summary() << host.err();
}

// Transcript events come utterance by utterance, each closed by its final.
void expect_transcripts_in_order(const std::vector<json>& events) {
  int open = 0, last_final = 0;
  for (const json& e : events) {
    if (e["event"] != "transcript") continue;
    const int id = e["utteranceId"];
    EXPECT_GT(id, last_final) << "transcript after its utterance's final: " << e;
    if (open != 0) {
      EXPECT_EQ(id, open) << "another utterance before the final of " << open;
    }
    open = is_final(e) ? 0 : id;
    if (is_final(e)) last_final = id;
  }
}

// The events in short form, level events counted in runs ("level x12").
std::string sequence(const std::vector<json>& events) {
  std::string text;
  size_t levels = 0;
  auto flush_levels = [&] {
    if (levels > 0) text += "level x" + std::to_string(levels) + ", ";
    levels = 0;
  };
  for (const json& e : events) {
    if (e["event"] == "level") {
      ++levels;
      continue;
    }
    flush_levels();
    if (e["event"] == "state") {
      text += "state " + e["state"].get<std::string>();
      if (e["message"].is_string()) text += " \"" + e["message"].get<std::string>() + "\"";
      if (e["code"].is_string()) text += " " + e["code"].get<std::string>();
    } else if (e["event"] == "transcript") {
      text += std::string(is_final(e) ? "final " : "interim ") + e["utteranceId"].dump();
      if (is_final(e)) text += " \"" + e["text"].get<std::string>() + "\"";
    } else if (e["event"] == "error") {
      text += "error " + e["code"].get<std::string>();
    } else {
      text += e["event"].get<std::string>();
    }
    text += ", ";
  }
  flush_levels();
  return text;
}

void print_sequence(const char* what, const Host& host) {
  std::printf("%s: %s\n", what, sequence(host.events(true)).c_str());
}

bool is_listening(const json& e) { return is_state(e, "listening"); }
auto final_of(int id) {
  return [id](const json& e) { return is_final(e) && e["utteranceId"] == id; };
}

// Waits until the speaker is 1.5 s into the first utterance (the analyser
// runs in real time; decoding may lag behind on a busy machine).
void into_first_utterance(Host& host) {
  ASSERT_TRUE(host.wait_log("utterance 1 onset"));
  EXPECT_FALSE(host.process().wait(Ms(1500))) << "the process ended: " << host.err();
}

void start_and_listen(Host& host) {
  host.send(testing::start_command({{"device", "desk mic"}}));
  ASSERT_TRUE(host.wait_for(is_listening, "listening"));
}

// Stops the session and ends the process: idle, then status 0.
void stop_and_finish(Host& host) {
  host.send({{"cmd", "stop"}});
  ASSERT_TRUE(host.wait_for([](const json& e) { return is_state(e, "idle"); }, "idle"));
  EXPECT_EQ(host.finish(), kExit0) << host.err();
}

// The state and error events from index `from` of the host's events on.
std::vector<json> states_from(const Host& host, size_t from) {
  std::vector<json> picked;
  const std::vector<json> events = host.events();
  for (size_t i = from; i < events.size(); ++i) {
    if (events[i]["event"] == "state" || events[i]["event"] == "error") picked.push_back(events[i]);
  }
  return picked;
}

// What the host sees after the desk mic, playing one sentence after 1.5 s
// of silence, broke off in the sentence at event index `from` and was
// opened again: the device named once, at the change, then (warnings
// aside: a slow machine may see the digital silence at the end) only the
// idle state of the stop; no error, the cut utterance closed by a final
// and the replayed sentence transcribed.
void expect_reopened_and_transcribed(const Host& host, size_t from) {
  const json listening = state_event("listening", "desk mic", nullptr);
  const json idle = state_event("idle", nullptr, nullptr);
  std::vector<json> states = states_from(host, from);
  std::erase_if(states, [](const json& e) { return e["code"].is_string(); });
  EXPECT_EQ(states, (std::vector<json>{listening, idle})) << host.summary();
  for (const json& e : host.events()) EXPECT_FALSE(is_state(e, "error") || e["event"] == "error") << e;

  ASSERT_EQ(host.finals().size(), 2u) << host.summary();
  EXPECT_EQ(host.finals()[1]["text"], expected_finals("ko_meeting.wav")[0]) << host.err();
  expect_no_final_lost(host);
  expect_transcripts_in_order(host.events());
}

// A session on the desk mic, 1.5 s into its first utterance: a sentence
// after 1.5 s of silence.
class InFirstUtteranceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_and_listen(host);
    into_first_utterance(host);
  }

  DeskMic desk{MicSource().silence(1.5).fixture("ko_meeting.wav").silence(2)};
  Host host{Host::options(desk.config)};
};

TEST_F(InFirstUtteranceTest, StreamBreakInAnUtteranceReopensAndTranscribesTheNext) {
  desk.break_stream();
  const size_t broken_at = host.events().size();
  // The reopened device plays its source from the start: the silence ends
  // the cut utterance, then the sentence comes once more.
  ASSERT_TRUE(host.wait_for(final_of(2), "final of the utterance after the reopen"));
  stop_and_finish(host);
  print_sequence("stream break", host);

  EXPECT_NE(host.err().find("[REV-ADADAZU] input stream error: "), std::string::npos) << host.err();
  EXPECT_NE(host.err().find("[REV-ADADAZU] input device changed: desk mic\n"), std::string::npos);
  expect_reopened_and_transcribed(host, broken_at);
}

TEST_F(InFirstUtteranceTest, DeviceGoneForTenSecondsIsReopenedWhenItReturns) {
  desk.pull_out();
  const size_t pulled_at = host.events().size();
  // Ten seconds without the device, the output read meanwhile.
  EXPECT_FALSE(host.process().wait(Ms(10000))) << "the process ended: " << host.err();
  const std::string err_while_gone = host.err();
  desk.plug_in();
  ASSERT_TRUE(host.wait_log("input device changed: desk mic"));
  ASSERT_TRUE(host.wait_for(final_of(2), "final of the utterance after the return"));
  stop_and_finish(host);
  print_sequence("device gone for 10 s", host);

  // While it is gone every attempt fails (1 s, 3 s and 7 s after the
  // break), each on stderr only.
  size_t failed_attempts = 0;
  for (size_t at = err_while_gone.find("reopen failed: "); at != std::string::npos;
       at = err_while_gone.find("reopen failed: ", at + 1)) {
    ++failed_attempts;
  }
  EXPECT_GE(failed_attempts, 2u) << err_while_gone;
  EXPECT_NE(err_while_gone.find("[REV-ADADAZU] input device \"desk mic\" not found, using default\n"),
            std::string::npos)
      << err_while_gone;
  EXPECT_NE(err_while_gone.find("[REV-ADADAZU] reopen failed: no default input device\n"),
            std::string::npos)
      << err_while_gone;

  // The host is told once, at the first failed attempt, that the
  // microphone is unavailable, and why; no error. The reopen's listening
  // state clears it.
  const std::vector<json> events = host.events();
  size_t away_at = pulled_at;
  while (away_at < events.size() && events[away_at]["event"] != "state") ++away_at;
  ASSERT_LT(away_at, events.size()) << host.summary();
  EXPECT_EQ(events[away_at],
            state_event("listening", "desk mic", "no default input device", "mic_unavailable"))
      << host.summary();
  expect_reopened_and_transcribed(host, away_at + 1);
}

TEST_F(InFirstUtteranceTest, HostClosingStdoutEndsTheProcessWithStatusZero) {
  host.process().close_stdout();
  const auto closed = Clock::now();
  // Generous: only a hang fails here.
  const std::optional<ExitStatus> status = host.process().wait(Ms(30000));
  const double took = std::chrono::duration<double>(Clock::now() - closed).count();
  std::printf("stdout closed: process ended %.3f s later\n", took);
  ASSERT_TRUE(status) << "still running 30 s after stdout closed:\n" << host.err();
  EXPECT_EQ(*status, kExit0) << host.err();
}

// The pipe's capacity, and the bytes waiting in it, from the child's end.
struct PipeFill {
  int capacity = -1;
  int queued = -1;
};

PipeFill stdout_pipe(pid_t pid, int set_capacity = 0) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/1";
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  PipeFill fill;
  if (fd < 0) return fill;
  if (set_capacity > 0) ::fcntl(fd, F_SETPIPE_SZ, set_capacity);
  fill.capacity = ::fcntl(fd, F_GETPIPE_SZ);
  ::ioctl(fd, FIONREAD, &fill.queued);
  ::close(fd);
  return fill;
}

// A host that stops reading stdout for half a minute while the user speaks.
// Only the writer waits for the pipe: capture and analysis go on, so every
// utterance spoken meanwhile gets its final, at the right place on the
// timeline (lost audio would move the later ones forward).
TEST(SessionFaultsTest, HostNotReadingStdoutForThirtySecondsBlocksNothingButTheWriter) {
#if defined(REV_SANITIZED)
  GTEST_SKIP() << "half a minute of wall time; the release tree covers it";
#endif
  constexpr int kUtterances = 5;
  constexpr double kLead = 1.5, kGap = 2.5;
  MicSource source;
  source.silence(kLead);
  std::vector<double> onsets;
  for (int i = 0; i < kUtterances; ++i) {
    onsets.push_back(source.seconds());
    source.fixture("ko_meeting.wav").silence(kGap);
  }
  DeskMic desk(source);
  Host host(Host::options(desk.config));
  start_and_listen(host);
  // A small pipe fills within seconds, so the writer is held up for most of
  // the stall. The log goes on being written meanwhile: give it room.
  ASSERT_EQ(stdout_pipe(host.pid(), 4096).capacity, 4096);
  const std::string err_path = "/proc/" + std::to_string(host.pid()) + "/fd/2";
  if (const int fd = ::open(err_path.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    ::close(fd);
  }
  const size_t before_stall = host.events(true).size();

  std::this_thread::sleep_for(std::chrono::seconds(30));
  const PipeFill stalled = stdout_pipe(host.pid());
  // Full but for less than one line: the writer waits on it.
  EXPECT_GT(stalled.queued, stalled.capacity - 256) << "the writer was never held up";
  const auto resumed = Clock::now();

  ASSERT_TRUE(host.wait_for(final_of(kUtterances), "the last final", Ms(60000)));
  stop_and_finish(host);
  print_sequence("stdout not read for 30 s", host);

  const std::vector<json> finals = host.finals();
  ASSERT_EQ(finals.size(), static_cast<size_t>(kUtterances)) << host.summary() << host.err();
  for (int i = 0; i < kUtterances; ++i) {
    SCOPED_TRACE("utterance " + std::to_string(i + 1));
    EXPECT_EQ(finals[i]["text"], expected_finals("ko_meeting.wav")[0]);
    EXPECT_NEAR(finals[i]["startMs"].get<double>(), onsets[i] * 1000, 600) << finals[i];
  }
  expect_no_final_lost(host);
  expect_transcripts_in_order(host.events());

  // The level events of the stall reached the writer in a burst and all
  // but a few were dropped there: fewer than one per 100 ms came through.
  size_t levels = 0;
  const std::vector<json> all = host.events(true);
  for (size_t i = before_stall; i < all.size(); ++i) levels += all[i]["event"] == "level";
  const double seconds = 30 + std::chrono::duration<double>(Clock::now() - resumed).count();
  std::printf("level events after the stall began: %zu in %.1f s\n", levels, seconds);
  EXPECT_LT(levels, 10 * seconds - 100);
}

// stdin ends while the start is under way: the start runs to its end, then
// the process writes what it has queued and ends.
TEST(SessionFaultsTest, StdinClosingDuringAStartEndsAfterIt) {
  struct Case {
    const char* name;
    TestMic mic;
    json last_start_event;
    ExitStatus status;
  };
  const Case cases[] = {
      // The start completes (the device takes a second to start), and
      // the session is stopped at once.
      {"opens", {.name = "desk mic", .at_end = "silence", .start_delay_ms = 1000},
       state_event("starting", "desk mic", "calibrating microphone"), kExit0},
      // The device refuses its configuration: the start fails with its
      // status.
      {"fails", {.name = "desk mic", .format = "U8", .at_end = "silence"},
       state_event("error", nullptr, "unsupported sample format U8", "mic_unavailable"),
       ExitStatus{4, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlsaConfig config(testing::plugin_type() + testing::pcm(c.mic) + testing::default_is("desk mic"));
    Host host(Host::options(config));
    host.send(testing::start_command({{"device", "desk mic"}}));
    ASSERT_TRUE(host.wait_for(
        [](const json& e) { return e == state_event("starting", nullptr, "warming up"); },
        "warming up"));
    host.process().close_stdin();
    const std::optional<ExitStatus> status = host.process().wait(Ms(60000));
    ASSERT_TRUE(status) << "still running after stdin closed:\n" << host.err();
    EXPECT_EQ(host.finish(), c.status) << host.err();
    print_sequence(c.name, host);

    std::vector<json> events = host.events();
    ASSERT_GE(events.size(), 3u) << host.summary();
    if (c.status == kExit0) {
      EXPECT_EQ(events[2]["event"], "ready");
      // Listening may or may not come first; nothing after it but levels.
      if (is_listening(events.back())) events.pop_back();
      EXPECT_TRUE(host.err().ends_with("[REV-ADADAZU] stdin closed, exiting\n")) << host.err();
    }
    EXPECT_EQ(events.back(), c.last_start_event) << host.summary();
  }
}

// Ten thousand command lines while the session transcribes: valid ones,
// refused ones and some of a megabyte. Each refused line costs its error
// event, in order; the transcripts are those of a quiet session.
TEST(SessionFaultsTest, TenThousandMixedCommandLinesWhileTranscribing) {
  DeskMic desk(MicSource().silence(1.5).fixture("ko_two_utterances.wav").silence(2));
  Host host(Host::options(desk.config));
  start_and_listen(host);

  const std::string huge_prompt(1 << 20, 'a');
  // Valid updates name the device in use: one without a device would move
  // the session to the default device.
  const json device = {{"device", "desk mic"}};
  std::string input;
  std::vector<std::string> want_codes;  // error events, in order
  size_t probes = 0;
  for (int i = 0; i < 10000; ++i) {
    switch (i % 10) {
      case 0: input += R"({"cmd":"probe"})"; ++probes; break;
      case 1: input += testing::update_command(device).dump(); break;
      case 2: input += "{"; want_codes.push_back("bad_command"); break;
      case 3: input += R"({"cmd":"launch"})"; want_codes.push_back("bad_command"); break;
      case 4: input += "   \t"; break;  // blank: no event
      case 5:
        input += testing::update_command({{"languages", {"xx"}}}).dump();
        want_codes.push_back("bad_command");
        break;
      case 6:
        input += testing::update_command({{"mode", "accurate"}}).dump();
        want_codes.push_back("mode_change_requires_restart");
        break;
      case 7: input += R"({"cmd":"update","mode":"fast","languages":["ko"],"prompt":7})";
        want_codes.push_back("bad_command");
        break;
      case 8: input += "\xEF\xBB\xBF null \xE2\x80\x83"; want_codes.push_back("bad_command"); break;
      case 9:
        // Every 500th line is a megabyte: valid, or garbage.
        if (i % 1000 == 9) {
          input += testing::update_command({{"prompt", huge_prompt}, {"device", "desk mic"}}).dump();
        } else if (i % 1000 == 509) {
          input += huge_prompt;
          want_codes.push_back("bad_command");
        } else {
          input += R"({"cmd":"probe","extra":[1,2,{"x":null}]})";
          ++probes;
        }
        break;
    }
    input += i % 3 == 0 ? "\r\n" : "\n";
  }
  ASSERT_TRUE(host.process().write_stdin(input, Ms(120000))) << host.err();
  host.send({{"cmd", "probe"}});  // the marker: every line before it is answered
  size_t probes_seen = 0;
  ASSERT_TRUE(host.wait_for([&](const json& e) { return e["event"] == "probe" && ++probes_seen > probes; },
                            "the probe after the flood", Ms(120000)));
  // On a slow machine the flood outlasts the speech.
  if (host.finals().size() < 2) {
    ASSERT_TRUE(host.wait_for(final_of(2), "the second final", Ms(60000)));
  }
  stop_and_finish(host);

  std::vector<std::string> codes;
  for (const json& e : host.events()) {
    if (e["event"] == "error") codes.push_back(e["code"]);
  }
  EXPECT_EQ(codes, want_codes);
  EXPECT_EQ(probes_seen, probes + 1);
  EXPECT_EQ(testing::texts(host.finals()), expected_finals("ko_two_utterances.wav")) << host.err();
  expect_no_final_lost(host);
  expect_transcripts_in_order(host.events());
  for (const json& e : host.events()) EXPECT_FALSE(is_state(e, "error")) << e;
  std::printf("command flood: %zu error events, %zu probe answers, finals %s\n", codes.size(),
              probes_seen, json(testing::texts(host.finals())).dump().c_str());
}

}  // namespace
}  // namespace rev
