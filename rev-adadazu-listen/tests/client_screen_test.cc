// What the built client leaves on a terminal: its status line at 40 and 100
// columns, after the terminal shrinks (in tmux, which rewraps lines as most
// terminals do), with a silent microphone, while finals still come after
// the stop, and when the session ends abruptly or by SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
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
using testing::after;
using testing::ExitStatus;
using testing::json;
using testing::kRunTimeout;
using testing::Ms;
using testing::TempDir;
using testing::wait_event;

// The client on a terminal without colours, so what it draws reads plainly.
testing::ProcessOptions plain_terminal(std::vector<std::string> args, const TempDir& tmp) {
  testing::ProcessOptions options = client_options(std::move(args), tmp);
  options.set_env.emplace_back("NO_COLOR", "1");
  return options;
}

// Columns of the texts these tests meet: Hangul syllables take two.
int columns_of(const std::string& text) {
  int columns = 0;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const bool hangul = length == 3 && text.compare(i, 3, "\xEA\xB0\x80") >= 0 &&
                        text.compare(i, 3, "\xED\x9E\xA3") <= 0;
    columns += hangul ? 2 : 1;
    i += length;
  }
  return columns;
}

// The output without the cursor's and the line wrap's switching off and on.
std::string without_modes(std::string output) {
  for (const std::string mode : {"\x1b[?25l", "\x1b[?25h", "\x1b[?7l", "\x1b[?7h"}) {
    for (size_t at; (at = output.find(mode)) != std::string::npos;) output.erase(at, mode.size());
  }
  return output;
}

// Every status line the client drew, in order: what it wrote after clearing
// the line, up to its return to the line's first column (the cursor and the
// line wrap switched off and on around it left out).
std::vector<std::string> status_draws(const std::string& raw) {
  const std::string output = without_modes(raw);
  std::vector<std::string> draws;
  const std::string clear = "\r\x1b[C\x1b[J\r\x1b[K";
  for (size_t at = output.find(clear); at != std::string::npos;) {
    const size_t next = output.find(clear, at + clear.size());
    const std::string piece = output.substr(at + clear.size(), next == std::string::npos ? std::string::npos : next - at - clear.size());
    if (piece.ends_with("\r")) draws.push_back(piece.substr(0, piece.size() - 1));
    at = next;
  }
  return draws;
}

std::set<std::string> interim_texts(const std::string& events) {
  std::set<std::string> texts;
  for (const json& r : testing::read_events(events)) {
    const json& e = r["event"];
    if (e["event"] == "transcript" && e["isFinal"] == false) texts.insert(e["text"]);
  }
  return texts;
}

class ClientWidth : public ::testing::TestWithParam<unsigned short> {};

TEST_P(ClientWidth, StatusLineShowsTheLevelAndTheInterimsNewestWords) {
  const int columns = GetParam();
  TempDir tmp;
  const std::string events = tmp.file("events.jsonl");
  std::vector<std::string> args = client_args(testing::data_file("ko_meeting.wav"));
  args.insert(args.end(), {"--events", events});
  auto client = testing::PtyProcess::start(plain_terminal(args, tmp),
                                           {.columns = GetParam(), .rows = 20});
  ASSERT_TRUE(client) << client.error();
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  ASSERT_EQ(*status, (ExitStatus{0, {}})) << client->output();

  const std::set<std::string> interims = interim_texts(events);
  ASSERT_FALSE(interims.empty());
  const std::regex with_text("^(listening|stopping) +Replay( [█░]+)? (-?\\d+|  -) dB │ (.+)$");
  size_t with_interim = 0, whole = 0;
  for (const std::string& draw : status_draws(client->output())) {
    EXPECT_LE(columns_of(draw), columns - 1) << draw;
    EXPECT_EQ(draw.find("-…"), std::string::npos) << draw;
    std::smatch m;
    if (!std::regex_match(draw, m, with_text)) continue;
    ++with_interim;
    const std::string shown = m[4];
    bool found = false;
    for (const std::string& text : interims) {
      found = found || shown == text || (shown.starts_with("…") && text.ends_with(shown.substr(3)));
    }
    EXPECT_TRUE(found) << "not the end of an interim: " << draw;
    if (interims.contains(shown)) {
      ++whole;
      // The meter keeps its 16 cells beside a text that leaves room for
      // them; beside a longer one it gives up only the cells the text needs.
      // (Interims of a partial utterance are whatever sentence the test
      // model hears in it, some short, some long.)
      if (columns >= 100 && m[2].length() != 1 + 16 * 3) {
        EXPECT_EQ(columns_of(draw), columns - 1) << draw;
      }
    }
  }
  EXPECT_GT(with_interim, 0u) << client->output();
  if (columns >= 100) EXPECT_GT(whole, 0u) << client->output();
}

INSTANTIATE_TEST_SUITE_P(Columns, ClientWidth, ::testing::Values(40, 100),
                         [](const auto& info) { return std::to_string(info.param); });

class ClientStoppingWidth : public ::testing::TestWithParam<unsigned short> {};

// Between the stop and the idle state the status line says the finals are
// still coming, cut to the terminal like the rest of the line.
TEST_P(ClientStoppingWidth, StatusLineSaysFinalsAreStillComing) {
  const int columns = GetParam();
  TempDir tmp;
  const std::string events = tmp.file("events.jsonl");
  auto client = testing::PtyProcess::start(
      plain_terminal({"--model", testing::model_file(), "--vad", testing::vad_file(), "--sidecar",
                      testing::write_slow_sidecar(tmp, {.finals = 2, .interval = "0.3"}),
                      "--events", events},
                     tmp),
      {.columns = GetParam(), .rows = 20});
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(wait_event(*client, events, R"("state":"listening")")) << client->output();
  ASSERT_TRUE(client->type("q"));
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  ASSERT_EQ(*status, (ExitStatus{0, {}})) << client->output();

  // From the stop on, until the idle state: the stopping line, the finals
  // printed above it.
  const std::vector<std::string> draws = status_draws(client->output());
  const auto stop = std::find_if(draws.begin(), draws.end(), [](const std::string& draw) {
    return draw.starts_with("stopping");
  });
  ASSERT_NE(stop, draws.end()) << client->output();
  // Soon with how long it has waited and what a second Ctrl-C does.
  const std::string expected =
      columns >= 100 ? "stopping · finals still coming" : "stopping · finals stil…";
  for (auto draw = stop; draw != draws.end(); ++draw) {
    SCOPED_TRACE(*draw);
    EXPECT_LE(columns_of(*draw), columns - 1);
    if (draw + 1 == draws.end()) {
      EXPECT_TRUE(draw->starts_with("idle")) << client->output();
    } else {
      EXPECT_TRUE(draw->starts_with(expected)) << client->output();
    }
  }
  EXPECT_GE(draws.end() - stop, 3) << "a draw for the stop and each final";
}

INSTANTIATE_TEST_SUITE_P(Columns, ClientStoppingWidth, ::testing::Values(24, 100),
                         [](const auto& info) { return std::to_string(info.param); });

std::vector<std::string> stuck_args(const TempDir& tmp) {
  return {"--model", testing::model_file(), "--vad", testing::vad_file(), "--sidecar",
          stuck_sidecar(tmp)};
}

// A tmux server of the test's own, on a private socket.
class Tmux {
 public:
  static std::optional<std::string> program() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
      const std::string path = std::string(dir) + "/tmux";
      if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
  }

  explicit Tmux(std::string program) : program_(std::move(program)) {}
  ~Tmux() { run({"kill-server"}); }

  // Runs one tmux command; its output, or nothing when it failed.
  std::optional<std::string> run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", dir_.file("socket"), "-f", "/dev/null"});
    const auto result = testing::run_process({.program = program_, .args = args}, {}, Ms(10000));
    if (!result || result->status != ExitStatus{0, {}}) return std::nullopt;
    return result->out;
  }
  // The pane's rows from the start of its history, empty ones left out.
  std::vector<std::string> rows() {
    std::vector<std::string> rows;
    for (std::string& row : testing::lines_of(run({"capture-pane", "-p", "-S", "-", "-t", "t"}).value_or(""))) {
      while (!row.empty() && row.back() == ' ') row.pop_back();
      if (!row.empty()) rows.push_back(std::move(row));
    }
    return rows;
  }
  // Waits until one of the rows satisfies `wanted`.
  template <typename Pred>
  bool wait_row(Pred wanted, Ms timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      for (const std::string& row : rows()) {
        if (wanted(row)) return true;
      }
      std::this_thread::sleep_for(Ms(50));
    }
    return false;
  }

 private:
  std::string program_;
  TempDir dir_;
};

// Rows that are, or were, the client's status line.
std::vector<std::string> status_rows(const std::vector<std::string>& rows) {
  std::vector<std::string> found;
  for (const std::string& row : rows) {
    if (row.find("░") != std::string::npos || row.find("█") != std::string::npos ||
        row.find(" dB") != std::string::npos || row.starts_with("listening")) {
      found.push_back(row);
    }
  }
  return found;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

// Starts the client with `args` in a new tmux session "t" of 100 x 15; its
// exit status goes to the file returned.
std::string start_in_tmux(Tmux& tmux, const TempDir& tmp, const std::vector<std::string>& args) {
  const std::string exit_file = tmp.file("status");
  std::string script = "#!/bin/sh\nunset TOVI_STT_DUMP\nexport TMPDIR='" + tmp.path().string() +
                       "'\n'" + REV_LISTEN_BINARY + "'";
  for (const std::string& a : args) script += " '" + a + "'";
  script += "\necho $? > '" + exit_file + "'\nexec sleep 600\n";
  const std::string script_path = tmp.file("run.sh");
  std::ofstream(script_path) << script;
  std::filesystem::permissions(script_path, std::filesystem::perms::owner_all);
  EXPECT_TRUE(tmux.run({"new-session", "-d", "-s", "t", "-x", "100", "-y", "15", script_path}));
  return exit_file;
}

TEST(ClientTmux, ShrinkingTheTerminalLeavesNoCopyOfTheStatusLine) {
  const std::optional<std::string> tmux_program = Tmux::program();
  if (!tmux_program) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
  TempDir tmp;
  Tmux tmux(*tmux_program);
  const std::string exit_file =
      start_in_tmux(tmux, tmp, client_args(testing::data_file("ko_meeting.wav")));
  // A wide status line with an interim on it.
  ASSERT_TRUE(tmux.wait_row([](const std::string& row) {
    return row.starts_with("listening") && row.find("│") != std::string::npos;
  }, kRunTimeout)) << joined(tmux.rows());
  ASSERT_TRUE(tmux.run({"resize-window", "-t", "t", "-x", "40", "-y", "15"}));
  // Redrawn to the new width (the rewrapped old line's first row fills all 40).
  ASSERT_TRUE(tmux.wait_row([](const std::string& row) {
    return row.starts_with("listening") && columns_of(row) < 40;
  }, kRunTimeout)) << joined(tmux.rows());
  std::vector<std::string> rows = tmux.rows();
  EXPECT_EQ(status_rows(rows).size(), 1u) << joined(rows);

  // At the end only the last status line stands, below the final.
  const auto until = std::chrono::steady_clock::now() + kRunTimeout;
  while (!std::filesystem::exists(exit_file) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(Ms(100));
  }
  ASSERT_TRUE(std::filesystem::exists(exit_file)) << joined(tmux.rows());
  std::this_thread::sleep_for(Ms(200));
  rows = tmux.rows();
  EXPECT_EQ(testing::file_bytes(exit_file), "0\n");
  ASSERT_EQ(status_rows(rows), std::vector<std::string>{rows.back()}) << joined(rows);
  EXPECT_TRUE(rows.back().starts_with("idle")) << joined(rows);
}

TEST(ClientTmux, AResizeRedrawsAStatusLineThatNothingElseRedraws) {
  const std::optional<std::string> tmux_program = Tmux::program();
  if (!tmux_program) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
  TempDir tmp;
  Tmux tmux(*tmux_program);
  // No events come while the stuck sidecar "loads".
  start_in_tmux(tmux, tmp, stuck_args(tmp));
  ASSERT_TRUE(tmux.wait_row([](const std::string& row) { return row.starts_with("loading model"); },
                            kRunTimeout))
      << joined(tmux.rows());
  ASSERT_TRUE(tmux.run({"resize-window", "-t", "t", "-x", "30", "-y", "15"}));
  ASSERT_TRUE(tmux.wait_row([](const std::string& row) {
    return row.starts_with("loading model") && row.ends_with("- dB") && columns_of(row) < 30;
  }, Ms(20000))) << joined(tmux.rows());
  const std::vector<std::string> rows = tmux.rows();
  EXPECT_EQ(status_rows(rows).size(), 1u) << joined(rows);
}

// The sidecar's warnings about the microphone stand on the status line
// until a listening state without a code takes them back: digital silence
// until sound comes, and a device that went away until it is back.
// While the stop waits, the status line says how many finals are still
// coming (the utterances whose interims came and whose finals did not), how
// long it has waited and that a second Ctrl-C drops them; a final the
// sidecar refused reads as such, dimmed where there is colour.
TEST(ClientTerminal, TheStopCountsTheFinalsStillComingAndARefusedOneSaysSo) {
  for (const bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colour" : "no colour");
    TempDir tmp;
    const std::string events = tmp.file("events.jsonl");
    testing::ProcessOptions options = client_options(
        {"--model", testing::model_file(), "--vad", testing::vad_file(), "--sidecar",
         testing::write_slow_sidecar(tmp, {.finals = 3, .interval = "0.6", .interims = true,
                                           .last_final_empty = true}),
         "--events", events},
        tmp);
    if (!colour) options.set_env.emplace_back("NO_COLOR", "1");
    options.set_env.emplace_back("TERM", "xterm");
    auto client = testing::PtyProcess::start(options, {.columns = 120, .rows = 20});
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(wait_event(*client, events, R"("text":"interim 3")")) << client->output();
    ASSERT_TRUE(client->type("q"));
    const auto status = client->wait(kRunTimeout);
    ASSERT_TRUE(status) << client->output();
    ASSERT_EQ(*status, (ExitStatus{0, {}})) << client->output();
    if (colour) {
      EXPECT_NE(client->output().find("\x1b[2m— nothing recognised\x1b[0m"), std::string::npos)
          << client->output();
      continue;
    }
    EXPECT_NE(client->output().find("0:03.0–0:03.5 ko  — nothing recognised\r\n"), std::string::npos)
        << client->output();
    std::vector<std::string> details;
    for (const std::string& draw : status_draws(client->output())) {
      std::smatch m;
      if (std::regex_search(draw, m, std::regex("^stopping · (.*?) Slow Mic"))) {
        if (details.empty() || details.back() != m[1]) details.push_back(m[1]);
      }
    }
    const auto shown = [&](const char* pattern) {
      return std::any_of(details.begin(), details.end(), [&](const std::string& d) {
        return std::regex_match(d, std::regex(pattern));
      });
    };
    // The count falls with each final; the wait grows past a second (each
    // final comes 0.6 s after the one before).
    EXPECT_TRUE(shown("3 finals still coming · 0 s · Ctrl-C again drops them")) << joined(details);
    EXPECT_TRUE(shown("2 finals still coming · \\d+ s · Ctrl-C again drops them")) << joined(details);
    EXPECT_TRUE(shown("1 final still coming · [1-9]\\d* s · Ctrl-C again drops them")) << joined(details);
  }
}

// The lines the client printed above its status line, as they read: what
// each line of the terminal holds after the last clearing of the status
// line on it.
std::vector<std::string> printed_lines(const std::string& output) {
  std::vector<std::string> lines;
  const std::string clear = "\r\x1b[C\x1b[J\r\x1b[K";
  for (std::string piece : testing::lines_of(without_modes(output))) {
    if (piece.ends_with("\r")) piece.pop_back();
    const size_t at = piece.rfind(clear);
    lines.push_back(at == std::string::npos ? piece : piece.substr(at + clear.size()));
  }
  return lines;
}

// At 40 columns the key help and the ready line break between words, never
// inside one, and no printed line reaches the last column.
TEST(ClientTerminal, NarrowTerminalsWrapPrintedLinesAtSpaces) {
  TempDir tmp;
  auto client = testing::PtyProcess::start(
      plain_terminal(client_args(testing::data_file("ko_toby.wav")), tmp), {.columns = 40, .rows = 20});
  ASSERT_TRUE(client) << client.error();
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  ASSERT_EQ(*status, (ExitStatus{0, {}})) << client->output();
  const std::vector<std::string> lines = printed_lines(client->output());
  for (const std::string& line : lines) EXPECT_LE(columns_of(line), 39) << line;
  const auto at = [&](const std::string& start) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.starts_with(start); });
  };
  const auto keys = at("keys:");
  ASSERT_NE(keys, lines.end()) << joined(lines);
  ASSERT_NE(keys + 1, lines.end());
  EXPECT_EQ(*keys, "keys: d next capture device · q stop ·");
  EXPECT_EQ(*(keys + 1), "Ctrl-C stop");
  // The ready line's words, whole, in order, over as many lines as it takes.
  const auto ready = at("ready:");
  ASSERT_NE(ready, lines.end()) << joined(lines);
  std::string joined_ready = *ready;
  for (auto line = ready + 1; line != lines.end() && !line->starts_with("0:") &&
                              line->find("listening") == std::string::npos && !line->empty();
       ++line) {
    joined_ready += " " + *line;
  }
  EXPECT_TRUE(std::regex_match(joined_ready,
                               std::regex("ready: Replay, whisper 1\\.9\\.1 on cpu, warm-up \\d+ ms")))
      << joined(lines);
}

// What the sidecar only logs but a user must know shows on screen as a
// warning, without --verbose, and the session goes on.
TEST(ClientTerminal, LoggedFallbacksAndDumpFailuresShowAsWarnings) {
  TempDir tmp;
  const std::string file = tmp.file("in-the-way");
  std::ofstream(file) << "x";
  testing::OneMic mic(testing::MicSource().silence(1).fixture("ko_toby.wav").silence(3));
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string warning;
  } cases[] = {
      {"a missing device",
       {"--device", "NoSuchMic"},
       {},
       "warning: capture device \"NoSuchMic\" not found; rev-adadazu uses the default device "
       "instead"},
      {"a file where the dump directory should be",
       {},
       {{"TOVI_STT_DUMP", file + "/dumps"}},
       "warning: no utterance dumps (TOVI_STT_DUMP): dump dir " + file +
           "/dumps cannot be created: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string events = tmp.file("events.jsonl");
    std::vector<std::string> args = {"--model", testing::model_file(), "--vad",
                                     testing::vad_file(), "--mode", "fast", "--events", events};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::ProcessOptions options = plain_terminal(args, tmp);
    options.set_env.emplace_back("ALSA_CONFIG_PATH", mic.config.path());
    for (const auto& kv : c.env) options.set_env.push_back(kv);
    auto client = testing::PtyProcess::start(options, {.columns = 250});
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(client->wait_output(c.warning, kRunTimeout)) << client->output();
    ASSERT_TRUE(wait_event(*client, events, R"("state":"listening")")) << client->output();
    ASSERT_TRUE(client->type("q"));
    const auto status = client->wait(kRunTimeout);
    ASSERT_TRUE(status) << client->output();
    EXPECT_EQ(*status, (ExitStatus{0, {}})) << client->output();
    const std::vector<std::string> lines = printed_lines(client->output());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.warning), 1) << joined(lines);
  }
}

TEST(ClientTerminal, MicrophoneWarningsStandUntilTheSidecarTakesThemBack) {
  TempDir tmp;
  testing::AlsaConfig config;
  // After the speech a quiet room's noise, not digital silence: however late
  // the final comes, no second silence warning can stand before the device
  // goes away.
  testing::TestMic mic = testing::playing_mic(
      "desk mic", testing::MicSource()
                      .silence(4)
                      .fixture("ko_toby.wav")
                      .noise(120, -60)
                      .write(tmp.file("mic.raw")));
  mic.fail_file = tmp.file("gone");
  const auto plug_in = [&] {
    config.write(testing::plugin_type() + testing::pcm(mic) + testing::default_is("desk mic"));
  };
  plug_in();
  const std::string events = tmp.file("events.jsonl");
  testing::ProcessOptions options = plain_terminal(
      {"--model", testing::model_file(), "--vad", testing::vad_file(), "--mode", "fast", "--events",
       events},
      tmp);
  options.set_env.emplace_back("ALSA_CONFIG_PATH", config.path());
  auto client = testing::PtyProcess::start(options);
  ASSERT_TRUE(client) << client.error();

  ASSERT_TRUE(wait_event(*client, events, "\"code\":\"mic_silent\"")) << client->output();
  // The speech after the silence: the final shows the warning was taken back.
  ASSERT_TRUE(wait_event(*client, events, "\"isFinal\":true")) << client->output();
  // The device goes away, and comes back once the warning is shown.
  config.write(testing::plugin_type());
  std::ofstream(mic.fail_file) << "";
  ASSERT_TRUE(wait_event(*client, events, "\"code\":\"mic_unavailable\"")) << client->output();
  plug_in();
  // The reopen's listening state.
  const auto back = [&] {
    bool away = false;
    for (const json& r : testing::read_events(events)) {
      // (Level events have no code: a const json's [] must not look for it.)
      const json e = r.value("event", json::object());
      if (e.value("code", json()) == "mic_unavailable") away = true;
      if (away && e == testing::state_event("listening", "default", nullptr)) return true;
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + kRunTimeout;
  while (!back() && std::chrono::steady_clock::now() < until && !client->wait(Ms(100))) {
  }
  ASSERT_TRUE(back()) << client->output();
  ASSERT_TRUE(client->type("q"));
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_EQ(*status, (ExitStatus{0, {}})) << client->output();

  // What the status line said, each change once, in order.
  std::vector<std::string> shown;
  for (const std::string& draw : status_draws(client->output())) {
    std::string what;
    if (draw.starts_with("mic silent   default") &&
        draw.ends_with("│ microphone delivers digital silence")) {
      what = "silent";
    } else if (draw.starts_with("mic unavailable default") &&
               draw.ends_with("│ no default input device")) {
      what = "unavailable";
    } else if (draw.starts_with("listening    default")) {
      what = "listening";
    }
    if (!what.empty() && (shown.empty() || shown.back() != what)) shown.push_back(what);
  }
  // (The reopened device plays its silence again; the stop may come after
  // that warning.)
  const std::vector<std::string> expected{"listening", "silent", "listening", "unavailable",
                                          "listening"};
  ASSERT_GE(shown.size(), expected.size()) << client->output();
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + expected.size()), expected)
      << client->output();
}

TEST(ClientTerminal, SecondCtrlCStopsAtOnceAndLeavesTheMessageLast) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir tmp;
  auto client = testing::PtyProcess::start(plain_terminal(stuck_args(tmp), tmp));
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(client->wait_output("loading model", kRunTimeout)) << client->output();
  ASSERT_TRUE(client->type("\x03"));
  ASSERT_TRUE(client->wait_output("stopping", kRunTimeout)) << client->output();
  ASSERT_TRUE(client->type("\x03"));
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_EQ(*status, (ExitStatus{130, {}})) << client->output();
  // The status line was taken off first: nothing of it under the message.
  const std::string rest =
      after(client->output(), "\r\x1b[C\x1b[J\r\x1b[K\x1b[?25hstopped at once; finals still pending were lost\n");
  EXPECT_TRUE(std::regex_match(rest, std::regex("its diagnostic lines are in \\S+\\.log\n"))) << rest;
  EXPECT_EQ(testing::children_left(), std::vector<std::string>());
}

TEST(ClientTerminal, SigtermStopsTheSessionInOrderWithAPlainMessage) {
  TempDir tmp;
  const std::string events = tmp.file("events.jsonl");
  std::vector<std::string> args = client_args(testing::data_file("ko_meeting.wav"));
  args.insert(args.end(), {"--events", events});
  auto client = testing::PtyProcess::start(plain_terminal(args, tmp));
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(wait_event(*client, events, "\"state\":\"listening\"")) << client->output();
  ASSERT_EQ(::kill(client->pid(), SIGTERM), 0);
  const auto status = client->wait(kRunTimeout);
  ASSERT_TRUE(status) << client->output();
  EXPECT_EQ(*status, (ExitStatus{0, {}})) << client->output();
  EXPECT_EQ(after(client->output(), "\r\x1b[C\x1b[J\r\x1b[K\x1b[?25hstopped\n"), "");
  EXPECT_EQ(testing::read_events(events).back()["event"],
            testing::state_event("idle", nullptr, nullptr));
}

// SIGTERM does not wait for a start that may take minutes.
TEST(ClientPiped, SigtermDuringAStartThatDoesNotEndStopsAtOnce) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir tmp;
  auto client = testing::Process::start(client_options(stuck_args(tmp), tmp));
  ASSERT_TRUE(client) << client.error();
  ASSERT_EQ(client->read_line(kRunTimeout), "starting: loading model");
  ASSERT_EQ(::kill(client->pid(), SIGTERM), 0);
  // Well below the 120 s a stop may wait for an event.
  const auto status = client->wait(Ms(30000));
  ASSERT_TRUE(status) << client->pending_out();
  EXPECT_EQ(*status, (ExitStatus{0, {}}));
  EXPECT_EQ(client->pending_out(), "stopped\n");
  EXPECT_EQ(testing::children_left(), std::vector<std::string>());
}

}  // namespace
}  // namespace rev
