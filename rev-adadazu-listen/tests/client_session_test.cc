// The built client, as a person runs it: under a pseudo-terminal, with its
// output piped, stopped by Ctrl-C in the middle of an utterance, switching
// devices by key, with models it cannot use, losing its sidecar, held up
// while it replays, waiting after the stop for a decoder far behind, and
// replaying files of other rates and channel counts.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/client_support.h"
#include "support/damaged_models.h"
#include "support/pty_runner.h"
#include "support/session_host.h"
#include "support/slow_sidecar.h"

namespace rev {
namespace {

using testing::client_args;
using testing::client_options;
using testing::ExitStatus;
using testing::json;
using testing::kRunTimeout;
using testing::Ms;
using testing::read_events;
using testing::replay_folders;
using testing::TempDir;
using testing::wait_event;

// The status of a session that ended in order. Failures are compared with statuses of their own
// further down: 1 for a lost sidecar, 2 for a bad command line, 3 for a model problem.
const ExitStatus kExit0{0, {}};

// The texts of the final lines of plain output.
std::vector<std::string> plain_finals(const std::string& out) {
  // Order and duplicates are kept, so callers can compare the result directly with the expected
  // finals of a fixture.
  std::vector<std::string> texts;
  for (const std::string& line : testing::lines_of(out)) {
    std::smatch m;
    // The pattern must cover the whole line, so interim and state lines drop out: "final 2 X ko:
    // Y" gives "Y". A final tagged with another language is dropped too and then shows up as a
    // missing text in the caller's comparison.
    if (std::regex_match(line, m, std::regex("final \\d+ \\S+ ko: (.*)"))) texts.push_back(m[1]);
  }
  return texts;
}

// NO_COLOR is not set here, so the texts looked for carry the terminal's colour codes: 32 is
// green, 36 cyan, 1 bold and 0 back to normal.
TEST(ClientTerminal, ReplayDrawsTheStatusLineAndPrintsTheFinal) {
  TempDir tmp;
  auto client = testing::PtyProcess::start(
      client_options(client_args(testing::data_file("ko_meeting.wav")), tmp));
  // The start result is dereferenced from here on, so a failed start has to end the test rather
  // than only be noted.
  ASSERT_TRUE(client) << client.error();
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_EQ(*status, kExit0) << client->output();

  // A reference into the client object, which therefore has to outlive the checks below.
  const std::string& screen = client->output();
  // The status line is redrawn in place: back to the line's start, cleared.
  EXPECT_NE(screen.find("\r\x1b[C\x1b[J\r\x1b[K\x1b[32mlistening"), std::string::npos) << screen;
  EXPECT_NE(screen.find("█"), std::string::npos) << "no level on the meter: " << screen;
  const std::string final_text = testing::expected_finals("ko_meeting.wav")[0];
  // The final on its own line: time span, language, text.
  const std::regex final_line("\\d:\\d\\d\\.\\d–\\d:\\d\\d\\.\\d\x1b\\[0m \x1b\\[36mko\x1b\\[0m  \x1b\\[1m" +
                              final_text + "\x1b\\[0m\r?\n");
  // Searched for rather than matched, because the status line's redraws surround the final in the
  // same output. The optional \r allows for a terminal that turns each newline into \r\n.
  EXPECT_TRUE(std::regex_search(screen, final_line)) << screen;
  EXPECT_TRUE(replay_folders(tmp).empty());
}

// Runs one replay to its end and checks it twice: the piped output line by line against a fixed
// set of forms, then the event log for its first and last states, its time order and its contents.
TEST(ClientPiped, PlainLinesOnlyAndEveryEventLogged) {
  TempDir tmp;
  const std::string events = tmp.file("events.jsonl");
  std::vector<std::string> args = client_args(testing::data_file("ko_two_utterances.wav"));
  args.insert(args.end(), {"--events", events});
  const auto run = testing::run_process(client_options(args, tmp), {}, kRunTimeout);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, kExit0) << run->out << run->err;
  // Without an escape or a carriage return nothing can be coloured or redrawn in place, so each
  // line stands as it was written.
  EXPECT_EQ(run->out.find('\x1b'), std::string::npos) << run->out;
  EXPECT_EQ(run->out.find('\r'), std::string::npos) << run->out;

  const std::vector<std::string> finals = testing::expected_finals("ko_two_utterances.wav");
  // Every form the piped output may take. Each line has to match one alternative in full, so a
  // stray diagnostic or a leftover of the status line fails the test.
  const std::regex line_form(
      "(starting: .*|ready: .*|listening \\[Replay\\]|(interim|final) \\d+ \\S+ ko: .*|"
      "stopping|idle)");
  std::istringstream lines(run->out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, line_form)) << line;
  }
  EXPECT_EQ(plain_finals(run->out), finals) << run->out;
  // Stopped by itself after the file; on a slow machine finals still being
  // decoded come after the stop, but before idle.
  EXPECT_NE(run->out.find("\nstopping\n"), std::string::npos) << run->out;
  // The newline in front makes "idle" a whole line of its own and not the tail of a longer one.
  EXPECT_TRUE(run->out.ends_with("\nidle\n")) << run->out;

  // Every event line received, in order, with its arrival time.
  const std::vector<json> records = read_events(events);
  // front() and back() below are undefined on an empty vector, so an empty log has to stop the
  // test here.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front()["event"], testing::state_event("starting", nullptr, "loading model"));
  EXPECT_EQ(records.back()["event"], testing::state_event("idle", nullptr, nullptr));
  size_t levels = 0, transcripts = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    // A closing Z marks a time given in UTC.
    EXPECT_TRUE(records[i]["at"].get<std::string>().ends_with("Z")) << records[i];
    if (i > 0) {
      // Equal values are allowed, since two events can arrive within the same millisecond.
      EXPECT_GE(records[i]["ms"], records[i - 1]["ms"]);
    }
    // Each comparison adds 0 or 1. A record counts as a level, as a transcript or, for a state, as
    // neither.
    levels += records[i]["event"]["event"] == "level";
    transcripts += records[i]["event"]["event"] == "transcript";
  }
  EXPECT_GT(levels, 10u);
  // Interims count here as well, so this is only a lower bound; the finals themselves were
  // compared exactly above.
  EXPECT_GE(transcripts, 2u);
}

TEST(ClientTerminal, CtrlCInAnUtteranceStillShowsItsFinal) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir tmp;
  const std::string events = tmp.file("events.jsonl");
  const std::string log = tmp.file("client.log");
  std::vector<std::string> args = client_args(testing::data_file("ko_meeting.wav"));
  args.insert(args.end(), {"--events", events, "--log", log});
  auto client = testing::PtyProcess::start(client_options(args, tmp));
  ASSERT_TRUE(client) << client.error();

  // The speaker is in the middle of the utterance: it has begun, and 1.5 s
  // of the recording's 4.7 s of speech have been measured. Both come as the
  // audio does; a first interim would wait for the decoder, whose interims of
  // a partial utterance the test model may reject until the speaker is done.
  const auto in_the_middle = [&] {
    if (testing::file_bytes(log).find("utterance 1 onset") == std::string::npos) return false;
    int sounding = 0;
    for (const json& r : read_events(events)) {
      const json e = r.value("event", json::object());
      if (e.value("event", "") == "level" && e.value("rms", 0.0) > 0.0) ++sounding;
    }
    return sounding >= 15;  // frames of 100 ms
  };
  const auto until = std::chrono::steady_clock::now() + kRunTimeout;
  while (!in_the_middle() && std::chrono::steady_clock::now() < until && !client->wait(Ms(20))) {
  }
  ASSERT_TRUE(in_the_middle()) << client->output();
  ASSERT_TRUE(client->type("\x03"));

  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_EQ(*status, kExit0) << client->output();
  const std::vector<json> records = read_events(events);
  std::vector<json> finals;
  for (const json& r : records) {
    if (testing::is_final(r["event"])) finals.push_back(r["event"]);
  }
  ASSERT_EQ(finals.size(), 1u) << client->output();
  EXPECT_EQ(finals[0]["utteranceId"], 1);
  // Stopped by the client, not cut off with the sidecar: the idle state came.
  EXPECT_EQ(records.back()["event"], testing::state_event("idle", nullptr, nullptr));
  // Ended before the file had played: the final is the stop's.
  EXPECT_LT(finals[0]["endMs"].get<int>(), 4900) << finals[0];
  EXPECT_NE(client->output().find(finals[0]["text"].get<std::string>() + "\x1b[0m"),
            std::string::npos)
      << client->output();
  EXPECT_EQ(testing::children_left(), std::vector<std::string>());
  EXPECT_TRUE(replay_folders(tmp).empty());
}

TEST(ClientTerminal, MissingModelIsReportedInWords) {
  TempDir tmp;
  // Wide enough for the messages to stand on one line each.
  auto client = testing::PtyProcess::start(
      client_options(client_args(testing::data_file("ko_toby.wav"), tmp.file("no-such-model.bin")),
                     tmp),
      {.columns = 250});
  ASSERT_TRUE(client) << client.error();
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_EQ(*status, (ExitStatus{3, {}})) << client->output();
  const std::string& screen = client->output();
  EXPECT_NE(screen.find("rev-adadazu could not start: model file not found: " +
                        tmp.file("no-such-model.bin") + " (model_missing)"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("recognition model (--model): " + tmp.file("no-such-model.bin") +
                        " does not exist"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("rev-adadazu exited with status 3 (model problem)"), std::string::npos)
      << screen;
  EXPECT_TRUE(replay_folders(tmp).empty());
}

// The last words of a failed start say what the user must change, and agree
// with the status the client ends with.
TEST(ClientPiped, StartFailuresSayWhichFileAndWhy) {
  TempDir tmp;
  const std::string cut = tmp.file("cut.bin");
  testing::write_bytes(cut, testing::file_bytes(testing::model_file()).substr(0, 200 * 1024));
  const std::string folder = tmp.file("models");
  std::filesystem::create_directory(folder);
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> last_words;  // the end of the output, line by line
  } cases[] = {
      {"recognition model cut short",
       {"--model", cut, "--vad", testing::vad_file()},
       3,
       {"rev-adadazu could not start: InitError (model_load_failed)",
        "recognition model (--model): model file \"" + cut +
            "\" refused: cut short in vocabulary entry 15058 of 50257",
        "rev-adadazu exited with status 3 (model problem)"}},
      {"a folder as the VAD model",
       {"--model", testing::model_file(), "--vad", folder},
       3,
       {"rev-adadazu could not start: model file not found: " + folder + " (model_missing)",
        "VAD model (--vad): " + folder + " is a directory, not a model file",
        "rev-adadazu exited with status 3 (model problem)"}},
      {"the recognition model as the VAD model",
       {"--model", testing::model_file(), "--vad", testing::model_file()},
       3,
       {"rev-adadazu could not start: vad model load failed: NullPointer (model_load_failed)",
        "VAD model (--vad): VAD model file \"" + testing::model_file() +
            "\" refused: 0 encoder layers",
        testing::model_file() + " is a whisper recognition model, not a Silero VAD model",
        "rev-adadazu exited with status 3 (model problem)"}},
      {"the two models the wrong way round",
       {"--model", testing::vad_file(), "--vad", testing::model_file()},
       3,
       {"rev-adadazu could not start: InitError (model_load_failed)",
        "recognition model (--model): model file \"" + testing::vad_file() +
            "\" refused: hyper-parameters: n_text_ctx is 0",
        testing::vad_file() +
            " is a Silero VAD model, not a whisper recognition model; --model and --vad are the "
            "wrong way round",
        "rev-adadazu exited with status 3 (model problem)"}},
      // The sidecar stays idle and ends in order once its stdin closes: the
      // fault is the client's command line.
      {"a language the sidecar does not know",
       {"--model", testing::model_file(), "--vad", testing::vad_file(), "--languages", "ko,xx"},
       2,
       {"rev-adadazu could not start: unsupported language: xx (bad_command)",
        "supported languages (--languages): ko, en, ja, zh, th, vi, es, fr, de, id, ru"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--replay", testing::data_file("ko_toby.wav")});
    const auto run = testing::run_process(client_options(args, tmp), {}, kRunTimeout);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status, (ExitStatus{c.status, {}})) << run->out;
    std::vector<std::string> lines = testing::lines_of(run->out);
    // After them only where the diagnostic lines are.
    if (!lines.empty() && lines.back().starts_with("its diagnostic lines are in ")) lines.pop_back();
    ASSERT_GE(lines.size(), c.last_words.size()) << run->out;
    EXPECT_EQ(std::vector<std::string>(lines.end() - c.last_words.size(), lines.end()),
              c.last_words)
        << run->out;
    EXPECT_EQ(run->out.find("normal end"), std::string::npos) << run->out;
  }
}

// Two sessions at once keep their own diagnostic logs, each named where the
// failure is shown.
TEST(ClientPiped, EverySessionWritesItsOwnDiagnosticLog) {
  TempDir tmp;
  const std::string cut = tmp.file("cut.bin");
  testing::write_bytes(cut, testing::file_bytes(testing::model_file()).substr(0, 1000));
  const auto options = client_options(
      {"--model", cut, "--vad", testing::vad_file(), "--replay", testing::data_file("ko_toby.wav")},
      tmp);
  // Both are started before either is waited for, so that the sessions can overlap, and both get
  // the same options and temporary folder. Only the sessions themselves can keep their logs apart.
  auto first = testing::Process::start(options);
  auto second = testing::Process::start(options);
  ASSERT_TRUE(first && second);
  // Noted before the sessions are finished, to be matched with the first line of each log. Index i
  // means the same session in pids, runs and logs.
  const std::vector<pid_t> pids{first->pid(), second->pid()};
  const testing::RunResult runs[] = {first->finish(kRunTimeout), second->finish(kRunTimeout)};

  std::vector<std::string> logs;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(runs[i].status, (ExitStatus{3, {}})) << runs[i].out;
    std::smatch m;
    // Has to be an ASSERT, because m[1] is used as a path straight after. The match points into
    // runs[i].out, which stays alive for the whole test.
    ASSERT_TRUE(std::regex_search(runs[i].out, m, std::regex("its diagnostic lines are in (\\S+)\n$")))
        << runs[i].out;
    logs.push_back(m[1]);
    const std::vector<std::string> lines = testing::lines_of(testing::file_bytes(m[1]));
    ASSERT_GE(lines.size(), 2u) << m[1];
    // The comma after the number keeps a shorter process number from passing for a longer one:
    // "12," does not match "123,".
    EXPECT_TRUE(lines[0].starts_with("# rev-adadazu-listen, process " + std::to_string(pids[i]) + ","))
        << lines[0];
    // Both sessions refuse the same file with the same words, so a log shared by the two would
    // hold this line twice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[REV-ADADAZU] model file \"" + cut + "\" refused: cut short in its mel filters"),
              1)
        << testing::file_bytes(m[1]);
  }
  EXPECT_NE(logs[0], logs[1]);
  for (const std::string& log : logs) EXPECT_TRUE(log.starts_with(tmp.path().string())) << log;
}

TEST(ClientTerminal, NextDeviceKeySwitchesTheRunningSession) {
  TempDir tmp;
  // Both microphones play this one recording, so only the device name in the events tells them
  // apart.
  const std::string source =
      testing::MicSource().silence(1).fixture("ko_toby.wav").silence(60).write(tmp.file("mic.raw"));
  testing::AlsaConfig config(testing::plugin_type() +
                             testing::pcm(testing::playing_mic("Mic A", source)) +
                             testing::pcm(testing::playing_mic("Mic B", source)));
  const std::string events = tmp.file("events.jsonl");
  testing::ProcessOptions options =
      client_options({"--model", testing::model_file(), "--vad", testing::vad_file(), "--mode",
                      "fast", "--device", "Mic A", "--events", events},
                     tmp);
  // Points the ALSA library at the test's configuration, which defines Mic A and Mic B, instead of
  // the machine's own.
  options.set_env.emplace_back("ALSA_CONFIG_PATH", config.path());
  auto client = testing::PtyProcess::start(options);
  ASSERT_TRUE(client) << client.error();

  // The key is typed only once the session listens on Mic A, so that the switch meets a running
  // session and not one still starting.
  ASSERT_TRUE(wait_event(*client, events, R"("state":"listening","deviceName":"Mic A")"))
      << client->output();
  ASSERT_TRUE(client->type("d"));
  // Taken up by the running session: no new start.
  ASSERT_TRUE(wait_event(*client, events, R"("state":"listening","deviceName":"Mic B")"))
      << client->output();
  EXPECT_NE(client->output().find("switching to Mic B"), std::string::npos) << client->output();
  // Past the last device it wraps round to the first.
  ASSERT_TRUE(client->type("d"));
  // (The notice follows the key at once.)
  ASSERT_TRUE(client->wait_output("switching to Mic A", Ms(20000))) << client->output();
  ASSERT_TRUE(wait_event(*client, events, R"("state":"listening","deviceName":"Mic A")"))
      << client->output();
  ASSERT_TRUE(client->type("q"));
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_EQ(*status, kExit0) << client->output();
  // Counts the starting states in the whole log. A switch made by restarting the sidecar would add
  // one for each key press; a single one shows that both switches happened within the first
  // session.
  size_t starts = 0;
  for (const json& r : read_events(events)) {
    starts += r["event"] == testing::state_event("starting", nullptr, "loading model");
  }
  EXPECT_EQ(starts, 1u);
}

TEST(ClientTerminal, SidecarDeathIsReportedInWords) {
  TempDir tmp;
  const std::string events = tmp.file("events.jsonl");
  std::vector<std::string> args = client_args(testing::data_file("ko_meeting.wav"));
  args.insert(args.end(), {"--events", events});
  auto client = testing::PtyProcess::start(client_options(args, tmp));
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(wait_event(*client, events, R"("state":"listening")")) << client->output();

  const pid_t sidecar = testing::sidecar_of(client->pid());
  // Needed before the kill: a process number of 0 would signal the test's whole process group, and
  // -1 every process it may signal.
  ASSERT_GT(sidecar, 0);
  // SIGKILL cannot be caught, so the sidecar has no chance to send a last event or to tidy up. The
  // client has to notice the loss by itself.
  ASSERT_EQ(::kill(sidecar, SIGKILL), 0);

  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_EQ(*status, (ExitStatus{1, {}})) << client->output();
  // The status line went first: the message and where the log is are last.
  const std::string rest = testing::after(
      client->output(),
      "\r\x1b[C\x1b[J\r\x1b[K\x1b[?25h\x1b[1;31mrev-adadazu ended unexpectedly: rev-adadazu was killed by signal 9 "
      "(Killed)\x1b[0m\n");
  // Matched against everything after the message, so this line must be the only thing that follows
  // and nothing of the status line may come after it.
  EXPECT_TRUE(std::regex_match(rest, std::regex("\x1b\\[2mits diagnostic lines are in \\S+\\.log\x1b\\[0m\n")))
      << rest;
  // The replay's folder has to be gone even though the sidecar was killed without warning.
  EXPECT_TRUE(replay_folders(tmp).empty());
}

// A sidecar held up right after it is ready, as on a machine far busier
// than its cores, for as long as the file plays (5 s), reads the file that
// much later: the session stops only once the file has been read to its
// end, and the final is the whole sentence (a stop timed from the ready
// event left 1.5 s of it).
TEST(ClientTerminal, AReplayReadLateIsHeardToItsEnd) {
  TempDir tmp;
  const std::string events = tmp.file("events.jsonl");
  std::vector<std::string> args = client_args(testing::data_file("ko_meeting.wav"));
  args.insert(args.end(), {"--events", events});
  auto client = testing::PtyProcess::start(client_options(args, tmp));
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(wait_event(*client, events, R"("event":"ready")")) << client->output();
  const pid_t sidecar = testing::sidecar_of(client->pid());
  ASSERT_GT(sidecar, 0);
  ASSERT_EQ(::kill(sidecar, SIGSTOP), 0);
  const bool ended_meanwhile = client->wait(Ms(5000)).has_value();
  ASSERT_EQ(::kill(sidecar, SIGCONT), 0);
  ASSERT_FALSE(ended_meanwhile) << client->output();

  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_EQ(*status, kExit0) << client->output();
  std::vector<std::string> finals;
  for (const json& r : read_events(events)) {
    if (r["event"]["event"] == "transcript" && r["event"]["isFinal"] == true) {
      finals.push_back(r["event"]["text"]);
    }
  }
  EXPECT_EQ(finals, testing::expected_finals("ko_meeting.wav")) << client->output();
}

// The client on the slow sidecar, waiting `stop_wait` seconds of quiet after
// the stop, logging its events to `events`.
std::vector<std::string> slow_args(const TempDir& tmp, const testing::SlowSidecar& how,
                                   const char* stop_wait, const std::string& events) {
  return {"--model", testing::model_file(), "--vad", testing::vad_file(), "--sidecar",
          testing::write_slow_sidecar(tmp, how), "--stop-wait", stop_wait, "--events", events};
}

// The utterance ids of the finals the client received, in order.
std::vector<int> final_ids(const std::string& events) {
  std::vector<int> ids;
  for (const json& r : read_events(events)) {
    if (testing::is_final(r["event"])) ids.push_back(r["event"]["utteranceId"]);
  }
  return ids;
}

std::vector<int> one_to(int n) {
  std::vector<int> ids;
  for (int i = 1; i <= n; ++i) ids.push_back(i);
  return ids;
}

// After the stop the finals take 4 s in all, each within the 2 s the client
// may wait for the next one: it takes them all and ends in order.
TEST(ClientTerminal, AfterTheStopWaitsAsLongAsFinalsKeepComing) {
  TempDir tmp;
  const std::string events = tmp.file("events.jsonl");
  auto client = testing::PtyProcess::start(
      client_options(slow_args(tmp, {.finals = 10, .interval = "0.4"}, "2", events), tmp));
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(wait_event(*client, events, R"("state":"listening")")) << client->output();
  ASSERT_TRUE(client->type("q"));
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_EQ(*status, kExit0) << client->output();
  EXPECT_EQ(final_ids(events), one_to(10)) << client->output();
  EXPECT_EQ(read_events(events).back()["event"], testing::state_event("idle", nullptr, nullptr));
  EXPECT_NE(client->output().find("final 10"), std::string::npos) << client->output();
}

// Finals for 2.4 s, then nothing: the client gives up 2 s after the last
// one, not 2 s after the stop, and says so.
TEST(ClientTerminal, GivesUpOnlyAfterTheQuietTimeSinceTheLastEvent) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir tmp;
  const std::string events = tmp.file("events.jsonl");
  auto client = testing::PtyProcess::start(
      client_options(
          slow_args(tmp, {.finals = 6, .interval = "0.4", .stuck_after_finals = true}, "2", events),
          tmp),
      {.columns = 250});
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(wait_event(*client, events, R"("state":"listening")")) << client->output();
  ASSERT_TRUE(client->type("q"));
  ASSERT_TRUE(wait_event(*client, events, R"("utteranceId":6)")) << client->output();
  const auto last_seen = std::chrono::steady_clock::now();
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_GE(std::chrono::steady_clock::now() - last_seen, Ms(1900));
  EXPECT_EQ(*status, (ExitStatus{1, {}})) << client->output();
  EXPECT_EQ(final_ids(events), one_to(6));
  EXPECT_NE(client->output().find("rev-adadazu sent nothing for 2 s after the stop (--stop-wait) "
                                  "and was killed; finals still pending were lost"),
            std::string::npos)
      << client->output();
  EXPECT_EQ(testing::children_left(), std::vector<std::string>());
}

// While finals are still coming, a second Ctrl-C does not wait for them.
TEST(ClientTerminal, SecondCtrlCWhileFinalsComeStopsAtOnce) {
  TempDir tmp;
  const std::string events = tmp.file("events.jsonl");
  auto client = testing::PtyProcess::start(
      client_options(slow_args(tmp, {.finals = 40, .interval = "0.3"}, "5", events), tmp));
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(wait_event(*client, events, R"("state":"listening")")) << client->output();
  ASSERT_TRUE(client->type("\x03"));
  ASSERT_TRUE(wait_event(*client, events, R"("utteranceId":2)")) << client->output();
  ASSERT_TRUE(client->type("\x03"));
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_EQ(*status, (ExitStatus{130, {}})) << client->output();
  EXPECT_LT(final_ids(events).size(), 40u);
  EXPECT_NE(client->output().find("stopped at once; finals still pending were lost"),
            std::string::npos)
      << client->output();
}

// Writes the fixture at another rate and channel count (every channel the
// same), in the given libsndfile format.
void write_wav(const std::string& path, const std::string& fixture, unsigned rate,
               unsigned channels, int format) {
  // The samples are taken as 16000 per second; that is the source rate given to the conversion
  // below.
  const std::vector<float> mono = testing::read_wav_mono16(testing::data_file(fixture));
  const std::vector<float> at_rate =
      rate == 16000 ? mono : testing::convert_rate(mono, 16000, rate);
  std::vector<float> frames;
  // Interleaves the channels by repeating each sample: with two channels the samples a, b become
  // a, a, b, b.
  for (float s : at_rate) frames.insert(frames.end(), channels, s);
  // For a new file libsndfile takes rate, channels and format from here, so they must be set
  // before sf_open.
  SF_INFO info{.samplerate = static_cast<int>(rate), .channels = static_cast<int>(channels),
               .format = format};
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // ASSERT needs a function returning void, and it leaves only this helper: the calling test goes
  // on, with the failure recorded. With no file handle to ask, sf_strerror(nullptr) gives the
  // reason for the failed open.
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // The count is in frames, one sample for every channel, not in floats: 3 samples on 2 channels
  // are 6 floats but 3 frames.
  EXPECT_EQ(sf_writef_float(file, frames.data(), static_cast<sf_count_t>(at_rate.size())),
            static_cast<sf_count_t>(at_rate.size()));
  // Closing completes the file, header included, so it has to happen before the client opens it.
  sf_close(file);
}

// One form of the replayed file. The name becomes part of the test's name, where GoogleTest allows
// only letters, digits and underscores; the format is a libsndfile container joined with a sample
// encoding.
struct ReplayFile {
  const char* name;
  unsigned rate, channels;
  int format;
};

class ClientReplay : public ::testing::TestWithParam<ReplayFile> {};

// The fixture is rewritten in the given form and replayed. The finals must equal those expected of
// the fixture itself, so neither the rate, the channel count nor the encoding may change the
// recognised text.
TEST_P(ClientReplay, GivesTheFixtureFinals) {
  TempDir tmp;
  const std::string wav = tmp.file("replay.wav");
  write_wav(wav, "ko_two_utterances.wav", GetParam().rate, GetParam().channels,
            GetParam().format);
  // The client's own ALSA set-up has no replay device: the sidecar must see
  // the replay's alone.
  const testing::AlsaConfig own("");
  testing::ProcessOptions options = client_options(client_args(wav), tmp);
  options.set_env.emplace_back("ALSA_CONFIG_PATH", own.path());
  const auto run = testing::run_process(options, {}, kRunTimeout);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, kExit0) << run->out;
  EXPECT_EQ(plain_finals(run->out), testing::expected_finals("ko_two_utterances.wav")) << run->out;
}

// The first file needs both a rate conversion and two channels brought down to one. The second
// already has the fixture's rate and one channel, and differs in holding float samples instead of
// 16-bit integers.
INSTANTIATE_TEST_SUITE_P(
    Files, ClientReplay,
    ::testing::Values(ReplayFile{"Stereo44k1", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                      ReplayFile{"MonoFloat16k", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rev
