// The status line on a terminal that changes its width while the screen's
// bytes are on their way, in tmux (which rewraps its lines on a resize, as
// most terminals do). The screen draws into a pseudo-terminal of the test's
// whose width is what the host believes; the test hands what was drawn on to
// a tmux pane only when the case says so, so the terminal takes each draw at
// the width the case gives it: a draw made for 100 columns that lands after
// a shrink to 40, two resizes before the host hears of either, a shrink then
// a grow, a final printed across a resize.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "listen/screen.h"

namespace listen {
namespace {

std::optional<std::string> tmux_program() {
  for (const char* path : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"}) {
    if (::access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

// A tmux server of the test's own on a private socket, with one pane of
// `columns` x 15 that shows what the test writes to its terminal.
class Pane {
 public:
  Pane(std::string program, int columns) : program_(std::move(program)) {
    char dir[] = "/tmp/screen-resize-XXXXXX";
    if (::mkdtemp(dir) != nullptr) dir_ = dir;
    ok_ = run("new-session -d -s t -x " + std::to_string(columns) + " -y 15 'exec sleep 600'")
              .has_value();
    const std::optional<std::string> tty = run("display -p -t t '#{pane_tty}'");
    if (ok_ && tty) tty_ = ::open(tty->substr(0, tty->find('\n')).c_str(), O_WRONLY | O_NOCTTY);
    ok_ = ok_ && tty_ >= 0;
  }
  ~Pane() {
    if (tty_ >= 0) ::close(tty_);
    run("kill-server");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool ok() const { return ok_; }

  // Runs one tmux command; its output, or nothing when it failed.
  std::optional<std::string> run(const std::string& command) {
    const std::string line =
        "'" + program_ + "' -S '" + dir_ + "/socket' -f /dev/null " + command + " 2>/dev/null";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
  }
  bool resize(int columns) {
    return run("resize-window -t t -x " + std::to_string(columns) + " -y 15").has_value();
  }
  // Writes `bytes` as the pane's program output and waits until tmux has
  // taken all of them (a title set after them has arrived).
  bool take(const std::string& bytes) {
    const std::string mark = "taken-" + std::to_string(++marks_);
    const std::string out = bytes + "\x1b]2;" + mark + "\x07";
    if (::write(tty_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (run("display -p -t t '#{pane_title}'") == mark + "\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The pane's rows from the start of its history, empty ones left out.
  std::vector<std::string> rows() {
    std::vector<std::string> rows;
    const std::string text = run("capture-pane -p -S - -t t").value_or("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string row = text.substr(start, end - start);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      if (!row.empty()) rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  std::string program_;
  std::string dir_;
  int tty_ = -1;
  bool ok_ = false;
  int marks_ = 0;
};

// The host's terminal as the host sees it: a raw pseudo-terminal whose width
// the test sets, and whose output the test holds until it hands it on.
class HostTerminal {
 public:
  HostTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave_ >= 0 && ::tcgetattr(slave_, &raw) == 0) {
      ::cfmakeraw(&raw);
      ::tcsetattr(slave_, TCSANOW, &raw);
    }
  }
  ~HostTerminal() {
    for (int fd : {slave_, master_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int fd() const { return slave_; }
  void set_width(int columns) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 15;
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  // What the screen wrote since the last call.
  std::string held() {
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

stt::Event transcript(uint32_t id, const std::string& text, bool is_final) {
  return {stt::TranscriptEvent{.utterance_id = id, .text = text, .is_final = is_final,
                               .language = "en", .start_ms = 1000 * id, .end_ms = 1000 * id + 900}};
}

// Rows that are, or were, a status line.
std::vector<std::string> status_rows(const std::vector<std::string>& rows) {
  std::vector<std::string> found;
  for (const std::string& row : rows) {
    if (row.find("░") != std::string::npos || row.find("█") != std::string::npos ||
        row.find(" dB") != std::string::npos) {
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

// One step of a case: the terminal takes a new width (the host not told
// yet), the host learns of its width (SIGWINCH) and redraws for it, a level
// or a final comes and is drawn for the width the host believes, or the
// terminal takes everything drawn so far.
struct Step {
  enum What { kTerminalWidth, kHostWidth, kLevel, kFinal, kTake } what;
  int width = 0;
};

struct ResizeCase {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class ScreenResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ScreenResize, LeavesOneStatusLineBelowTheFinals) {
  const std::optional<std::string> program = tmux_program();
  if (!program) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
  Pane pane(*program, 100);
  ASSERT_TRUE(pane.ok()) << "no tmux pane";
  HostTerminal host;
  ASSERT_GE(host.fd(), 0) << "no pseudo-terminal";
  host.set_width(100);
  Screen screen({.terminal = true, .colour = false, .fd = host.fd()});

  // Finals stand above the line (a shrink rewraps them too), and the line
  // is as wide as the screen allows: an interim longer than it.
  screen.show({stt::StateEvent{.state = stt::SidecarState::kListening, .device_name = "Desk Mic"}});
  std::vector<std::string> finals;
  for (uint32_t id = 1; id <= 5; ++id) {
    finals.push_back("final number " + std::to_string(id));
    screen.show(transcript(id, finals.back(), true));
  }
  screen.show(transcript(6, std::string(60, 'w') + " the newest words of the interim", false));
  screen.show({stt::LevelEvent{0.05f}});
  ASSERT_TRUE(pane.take(host.held()));

  uint32_t next_final = 6;
  float level = 0.05f;
  for (const Step& step : GetParam().steps) {
    switch (step.what) {
      case Step::kTerminalWidth: ASSERT_TRUE(pane.resize(step.width)); break;
      case Step::kHostWidth:
        host.set_width(step.width);
        screen.resize();
        break;
      case Step::kLevel:
        level = level < 0.5f ? level * 2 : 0.05f;
        screen.show({stt::LevelEvent{level}});
        break;
      case Step::kFinal:
        finals.push_back("final number " + std::to_string(next_final));
        screen.show(transcript(next_final++, finals.back(), true));
        screen.show(transcript(next_final, std::string(70, 'v') + " a newer interim", false));
        break;
      case Step::kTake: ASSERT_TRUE(pane.take(host.held())); break;
    }
  }
  ASSERT_TRUE(pane.take(host.held()));

  const std::vector<std::string> rows = pane.rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(status_rows(rows), std::vector<std::string>{rows.back()}) << joined(rows);
  EXPECT_TRUE(rows.back().starts_with("listening")) << joined(rows);
  // Nothing printed above it was cleared with the old lines.
  size_t at = 0;
  for (const std::string& final : finals) {
    while (at < rows.size() && rows[at].find(final) == std::string::npos) ++at;
    EXPECT_LT(at, rows.size()) << "missing: " << final << "\n" << joined(rows);
  }
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Interleavings, ScreenResize,
    ::testing::Values(
        // The line drawn for 100 columns lands after the shrink to 40, then
        // the host hears of it.
        ResizeCase{"DrawLandsAfterAShrink",
                   {{S::kLevel}, {S::kTerminalWidth, 40}, {S::kTake}, {S::kHostWidth, 40}}},
        // The terminal shrinks while the host redraws for the width before.
        ResizeCase{"RedrawForTheOldWidthDuringAShrink",
                   {{S::kTerminalWidth, 61}, {S::kHostWidth, 61}, {S::kTake},
                    {S::kTerminalWidth, 33}, {S::kLevel}, {S::kTake}, {S::kHostWidth, 33}}},
        // Two resizes before the host hears of either, with draws between.
        ResizeCase{"TwoResizesInARow",
                   {{S::kLevel}, {S::kTerminalWidth, 40}, {S::kTerminalWidth, 61}, {S::kTake},
                    {S::kLevel}, {S::kHostWidth, 40}, {S::kTerminalWidth, 33}, {S::kTake},
                    {S::kHostWidth, 61}, {S::kHostWidth, 33}, {S::kTake}}},
        // A shrink, then a grow before the host's redraw for the shrink lands.
        ResizeCase{"ShrinkThenGrow",
                   {{S::kTerminalWidth, 40}, {S::kHostWidth, 40}, {S::kTerminalWidth, 80},
                    {S::kTake}, {S::kHostWidth, 80}, {S::kLevel}, {S::kTake},
                    {S::kTerminalWidth, 33}, {S::kTake}, {S::kHostWidth, 33},
                    {S::kTerminalWidth, 100}, {S::kTake}, {S::kHostWidth, 100}}},
        // A final and the line after it, drawn for 100, land at 33.
        ResizeCase{"FinalAcrossAShrink",
                   {{S::kFinal}, {S::kTerminalWidth, 33}, {S::kTake}, {S::kLevel},
                    {S::kHostWidth, 33}, {S::kFinal}, {S::kTake}}},
        // A window dragged: 100, 40, 61, 33, each drawn for the width before,
        // then held at 80.
        ResizeCase{"DraggedEdge",
                   {{S::kLevel}, {S::kTerminalWidth, 40}, {S::kTake}, {S::kHostWidth, 40},
                    {S::kLevel}, {S::kTerminalWidth, 61}, {S::kTake}, {S::kHostWidth, 61},
                    {S::kLevel}, {S::kTerminalWidth, 33}, {S::kTake}, {S::kHostWidth, 33},
                    {S::kLevel}, {S::kTerminalWidth, 80}, {S::kTake}, {S::kHostWidth, 80},
                    {S::kLevel}, {S::kTake}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace listen
