/*
 * Shows made-up sidecar events on a Screen and compares the bytes it writes into a pipe.
 * ScreenOutput owns the pipe and the Screen, text() takes out what was written, and last_status()
 * cuts the latest status line from it. Plain output is checked as whole lines; terminal output is
 * mostly checked through the status line, which is cleared and drawn anew while finals are printed
 * above it. A Screen carries its state from one event to the next, so the order of the calls
 * within a test matters.
 */
#include "listen/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "listen/terminal_text.h"

namespace listen {
namespace {

// A Screen writing into a pipe, and what it wrote.
class ScreenOutput {
 public:
  explicit ScreenOutput(ScreenOptions options) {
    // Non-blocking, so that text() on an empty pipe comes back with nothing instead of hanging the
    // test.
    EXPECT_EQ(::pipe2(fds_, O_NONBLOCK), 0);
    options.fd = fds_[1];
    screen.emplace(options);
  }
  ~ScreenOutput() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Takes the bytes out of the pipe, so each call returns only what came since the last one, and a
  // test that checks the same output twice has to keep the string. Tests call this without closing
  // the screen first, so they count on show() having written by the time it returns.
  std::string text() {
    char buffer[65536];
    const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // Optional because the Screen can be built only once the pipe exists and its write end is in the
  // options.
  std::optional<Screen> screen;

 private:
  int fds_[2] = {-1, -1};
};

// The utterance id is always 2 and the times are fixed: 61900 ms and 65300 ms print as
// 1:01.9–1:05.3.
stt::Event transcript(const std::string& text, bool is_final) {
  return {stt::TranscriptEvent{.utterance_id = 2, .text = text, .is_final = is_final,
                               .language = "ko", .start_ms = 61900, .end_ms = 65300}};
}

TEST(Screen, PlainOutputIsOneLinePerEventWithoutEscapes) {
  ScreenOutput out({.terminal = false});
  out.screen->show({stt::StateEvent{.state = stt::SidecarState::kStarting,
                                    .message = "loading model"}});
  // Leaves no trace in the expected text: plain output has no meter to update, so a level prints
  // no line.
  out.screen->show({stt::LevelEvent{0.1f}});
  out.screen->show(transcript("오늘 회의", false));
  out.screen->show(transcript("오늘 회의가 있습니다.", true));
  out.screen->show({stt::StateEvent{.state = stt::SidecarState::kError,
                                    .message = "model file not found: m.bin",
                                    .code = stt::ErrorCode::kModelMissing}});
  out.screen->diagnostic("[REV-ADADAZU] not shown without --verbose");
  out.screen->close();
  EXPECT_EQ(out.text(),
            "starting: loading model\n"
            "interim 2 1:01.9–1:05.3 ko: 오늘 회의\n"
            "final 2 1:01.9–1:05.3 ko: 오늘 회의가 있습니다.\n"
            "error: model file not found: m.bin (model_missing)\n");
}

TEST(Screen, TextFromTheSidecarCannotDriveTheTerminalOrSplitALine) {
  ScreenOutput tty({.terminal = true, .colour = false});
  tty.screen->show(transcript("clear\x1b[2J\rscreen\n", true));
  // A broken lead byte must not take the escape after it along.
  tty.screen->show(transcript("red\xE0\x1B[41m", false));
  // The same text goes in as an interim, which lands in the status line, and as a final, which is
  // printed above it, so both ways to the terminal are covered.
  tty.screen->show(transcript("red\xE0\x1B[41m", true));
  const std::string text = tty.text();
  EXPECT_EQ(text.find("\x1b[2J"), std::string::npos) << text;
  EXPECT_EQ(text.find("\x1b[41m"), std::string::npos) << text;
  // Without its ESC the rest of the sequence is ordinary characters, so [2J stands in the line as
  // text.
  EXPECT_NE(text.find("clear[2Jscreen\n"), std::string::npos) << text;
  EXPECT_NE(text.find("red\uFFFD[41m\n"), std::string::npos) << text;

  ScreenOutput plain({.terminal = false});
  plain.screen->show(transcript("one\ntwo\x1b", true));
  // The newline inside the text becomes a space, which keeps the final on one line for whoever
  // reads the output line by line.
  EXPECT_EQ(plain.text(), "final 2 1:01.9–1:05.3 ko: one two \n");
}

// The status line as last drawn: after the last clear, up to the cursor's
// return to its first column.
std::string last_status(const std::string& text) {
  // Must match what Screen sends before a draw, byte for byte: it erases from the second column to
  // the end of the screen, then the whole first row. If the two differ, nothing is found and the
  // status comes back empty.
  const std::string clear = "\r\x1b[C\x1b[J\r\x1b[K";
  const size_t last = text.rfind(clear);
  if (last == std::string::npos) return {};
  // The 6 bytes cut below are the carriage return, ESC and the four characters [?7h.
  std::string status = text.substr(last + clear.size());
  // Drawn with the line wrap off, and the wrap back on after the return.
  if (status.ends_with("\r\x1b[?7h")) status.resize(status.size() - 6);
  return status;
}

TEST(Screen, StatusLineFitsTheTerminalWidth) {
  // A pipe has no width: 80 columns. Hangul takes two columns each.
  ScreenOutput out({.terminal = true, .colour = false});
  out.screen->show({stt::StateEvent{.state = stt::SidecarState::kListening,
                                    .device_name = "USB Microphone"}});
  // 40 columns of x and 14 syllables of two columns make 68, more than is left beside the state,
  // device and meter, so the text has to be cut at its front.
  out.screen->show(transcript(std::string(40, 'x') + "가나다라마바사아자차카타파하", false));
  const std::string text = out.text();
  // Drawn with the line wrap off: a terminal narrower by the time it takes
  // the line cuts it instead of wrapping it into rows.
  EXPECT_TRUE(text.ends_with("\x1b[?7l\r\x1b[C\x1b[J\r\x1b[K" + last_status(text) + "\r\x1b[?7h"))
      << text;
  const std::string status = last_status(text);
  EXPECT_TRUE(status.starts_with("listening    USB Microphone ░")) << status;
  // The newest words stay.
  EXPECT_NE(status.find("dB │ …x"), std::string::npos) << status;
  EXPECT_TRUE(status.ends_with("xxx가나다라마바사아자차카타파하")) << status;
  // Counted in columns, not bytes or characters: one less than the 80 assumed for a pipe.
  EXPECT_EQ(display_width(status), 79) << status;
}

TEST(Screen, AFinalTakesItsOwnInterimOffTheStatusLine) {
  ScreenOutput out({.terminal = true, .colour = false});
  // Makes finals as well, by is_final; unlike transcript() it takes the id, which decides whether
  // a final belongs to the interim on show.
  auto interim = [](uint32_t id, const std::string& text, bool is_final) {
    return stt::Event{stt::TranscriptEvent{.utterance_id = id, .text = text, .is_final = is_final,
                                           .language = "ko", .start_ms = 0, .end_ms = 900}};
  };
  out.screen->show(interim(1, "첫 문장", false));
  EXPECT_TRUE(last_status(out.text()).ends_with("│ 첫 문장"));
  out.screen->show(interim(1, "첫 문장입니다.", true));
  // The bar separates the interim from the meter, so its absence shows that the interim is gone
  // and no empty field stayed behind.
  EXPECT_EQ(last_status(out.text()).find("│"), std::string::npos);
  // A late final of an older utterance leaves the newer interim standing.
  out.screen->show(interim(3, "세 번째", false));
  out.screen->show(interim(2, "두 번째입니다.", true));
  EXPECT_TRUE(last_status(out.text()).ends_with("│ 세 번째"));
}

TEST(Screen, MicrophoneWarningStandsUntilAListeningStateWithoutCode) {
  const auto listening = [](std::optional<stt::ErrorCode> code, std::optional<std::string> message) {
    return stt::Event{stt::StateEvent{.state = stt::SidecarState::kListening,
                                      .device_name = "USB Mic", .message = std::move(message),
                                      .code = code}};
  };
  // A level of 0 has no finite decibel value and shows as "- dB". Sent while a warning stands, it
  // must redraw the line without pushing the warning out.
  const stt::Event level{stt::LevelEvent{0.0f}};
  const struct {
    stt::Event event;
    // The state is padded to 12 columns and a space follows: "listening" gets four blanks, "mic
    // silent" three. "mic unavailable" is longer than that and gets just the one space.
    const char* status_start;  // of the status line after the event
    const char* status_end;
  } steps[] = {
      {listening(std::nullopt, std::nullopt), "listening    USB Mic", " - dB"},
      {listening(stt::ErrorCode::kMicSilent, "microphone delivers digital silence"),
       "mic silent   USB Mic", "│ microphone delivers digital silence"},
      {level, "mic silent   USB Mic", "│ microphone delivers digital silence"},
      {listening(std::nullopt, std::nullopt), "listening    USB Mic", " - dB"},
      {listening(stt::ErrorCode::kMicUnavailable, "input device \"USB Mic\": No such device"),
       "mic unavailable USB Mic", "│ input device \"USB Mic\": No such device"},
      {level, "mic unavailable USB Mic", "│ input device \"USB Mic\": No such device"},
      {listening(std::nullopt, std::nullopt), "listening    USB Mic", " - dB"},
  };
  ScreenOutput out({.terminal = true, .colour = false});
  // One Screen goes through all the steps, so each row depends on those before it and they cannot
  // be reordered freely.
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    out.screen->show(steps[i].event);
    const std::string status = last_status(out.text());
    EXPECT_TRUE(status.starts_with(steps[i].status_start)) << status;
    EXPECT_TRUE(status.ends_with(steps[i].status_end)) << status;
  }
}

TEST(Screen, StoppingStandsUntilIdleAndSaysWhatItWaitsFor) {
  const auto state = [](stt::SidecarState s, std::optional<std::string> message) {
    return stt::Event{stt::StateEvent{.state = s, .device_name = "USB Mic", .message = message}};
  };
  const stt::Event ready{stt::ReadyEvent{.backend = "cpu", .device_name = "USB Mic",
                                         .whisper_version = "1.8.3", .warm_up_ms = 5}};
  ScreenOutput out({.terminal = true, .colour = false});
  // A stop during the start waits for it first.
  out.screen->show(state(stt::SidecarState::kStarting, "loading model"));
  // Called by the host rather than sent as an event, so the label must hold against the states the
  // sidecar goes on sending.
  out.screen->stopping();
  EXPECT_TRUE(last_status(out.text()).starts_with("stopping · loading model USB Mic")) << out.text();
  out.screen->show(state(stt::SidecarState::kStarting, "warming up"));
  EXPECT_TRUE(last_status(out.text()).starts_with("stopping · warming up USB Mic"));
  // Ready ends the wait for the start, so the label changes from the loading step to the finals.
  out.screen->show(ready);
  EXPECT_TRUE(last_status(out.text()).starts_with("stopping · finals still coming USB Mic"));
  // The session's own states meanwhile leave it standing; finals go above.
  out.screen->show(state(stt::SidecarState::kListening, std::nullopt));
  out.screen->show(transcript("첫 문장입니다.", true));
  EXPECT_TRUE(last_status(out.text()).starts_with("stopping · finals still coming USB Mic"));
  // Idle is the one state here that takes the stopping label down.
  out.screen->show(state(stt::SidecarState::kIdle, std::nullopt));
  EXPECT_TRUE(last_status(out.text()).starts_with("idle         USB Mic")) << out.text();

  // Once listening, a stop waits for the finals alone.
  ScreenOutput running({.terminal = true, .colour = false});
  running.screen->show(ready);
  running.screen->show(state(stt::SidecarState::kListening, std::nullopt));
  running.screen->stopping();
  EXPECT_TRUE(last_status(running.text()).starts_with("stopping · finals still coming USB Mic"));
}

TEST(Screen, LeavingTakesTheStatusLineAwayForGood) {
  ScreenOutput out({.terminal = true, .colour = false});
  out.screen->show({stt::StateEvent{.state = stt::SidecarState::kListening,
                                    .device_name = "USB Mic"}});
  out.screen->show({stt::LevelEvent{0.1f}});
  // This read also empties the pipe, so the comparison at the end sees only what leave() and the
  // calls after it wrote.
  EXPECT_NE(out.text().find("\x1b[?25l"), std::string::npos);  // cursor hidden meanwhile
  out.screen->leave();
  out.screen->notice("rev-adadazu ended unexpectedly", true);
  out.screen->show({stt::LevelEvent{0.2f}});
  // leave() has already cleared the line and brought the cursor back, so close() must add no
  // bytes.
  out.screen->close();
  // Cleared, cursor back, then the message and nothing after it.
  EXPECT_EQ(out.text(), "\r\x1b[C\x1b[J\r\x1b[K\x1b[?25hrev-adadazu ended unexpectedly\n");
}

TEST(Screen, Spans) {
  EXPECT_EQ(format_span(1900, 5300), "0:01.9–0:05.3");
  // 3723456 ms is 62 minutes and 3.456 seconds: minutes run on past 59 with no hours field, and
  // the tenths are cut, not rounded, which would give 03.5.
  EXPECT_EQ(format_span(0, 3723456), "0:00.0–62:03.4");
}

}  // namespace
}  // namespace listen
