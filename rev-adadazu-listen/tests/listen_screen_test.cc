#include "listen/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

namespace listen {
namespace {

// A Screen writing into a pipe, and what it wrote.
class ScreenOutput {
 public:
  explicit ScreenOutput(ScreenOptions options) {
    EXPECT_EQ(::pipe2(fds_, O_NONBLOCK), 0);
    options.fd = fds_[1];
    screen.emplace(options);
  }
  ~ScreenOutput() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::string text() {
    char buffer[65536];
    const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  std::optional<Screen> screen;

 private:
  int fds_[2] = {-1, -1};
};

stt::Event transcript(const std::string& text, bool is_final) {
  return {stt::TranscriptEvent{.utterance_id = 2, .text = text, .is_final = is_final,
                               .language = "ko", .start_ms = 61900, .end_ms = 65300}};
}

TEST(Screen, PlainOutputIsOneLinePerEventWithoutEscapes) {
  ScreenOutput out({.terminal = false});
  out.screen->show({stt::StateEvent{.state = stt::SidecarState::kStarting,
                                    .message = "loading model"}});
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
  const std::string text = tty.text();
  EXPECT_EQ(text.find("\x1b[2J"), std::string::npos) << text;
  EXPECT_NE(text.find("clear[2Jscreen\n"), std::string::npos) << text;

  ScreenOutput plain({.terminal = false});
  plain.screen->show(transcript("one\ntwo\x1b", true));
  EXPECT_EQ(plain.text(), "final 2 1:01.9–1:05.3 ko: one two \n");
}

TEST(Screen, StatusLineFitsTheTerminalWidth) {
  // A pipe has no width: 80 columns. Hangul takes two columns each.
  ScreenOutput out({.terminal = true, .colour = false});
  out.screen->show({stt::StateEvent{.state = stt::SidecarState::kListening,
                                    .device_name = "USB Microphone"}});
  out.screen->show(transcript(std::string(40, 'x') + "가나다라마바사아자차카타파하", false));
  std::string text = out.text();
  const size_t last = text.rfind("\r\x1b[J");
  ASSERT_NE(last, std::string::npos);
  const std::string status = text.substr(last + 4);
  EXPECT_TRUE(status.starts_with("listening    USB Microphone ░")) << status;
  EXPECT_TRUE(status.ends_with("…")) << status;
  EXPECT_LE(display_width(status), 80) << status;
}

TEST(Screen, MeterAndSpans) {
  EXPECT_EQ(level_meter(std::nullopt, 4), "░░░░");
  EXPECT_EQ(level_meter(0.0f, 4), "░░░░");
  EXPECT_EQ(level_meter(NAN, 4), "░░░░");
  EXPECT_EQ(level_meter(0.001f, 4), "░░░░");  // −60 dB
  EXPECT_EQ(level_meter(0.0316f, 4), "██░░");  // −30 dB
  EXPECT_EQ(level_meter(2.0f, 4), "████");
  EXPECT_EQ(format_span(1900, 5300), "0:01.9–0:05.3");
  EXPECT_EQ(format_span(0, 3723456), "0:00.0–62:03.4");
  EXPECT_EQ(display_width("TOVI가"), 6);
}

}  // namespace
}  // namespace listen
