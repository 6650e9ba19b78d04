// The sidecar's command loop, driven through pipes as the host drives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process_runner.h"

namespace rev {
namespace {

using testing::ExitStatus;
using testing::Ms;
using testing::Process;
using testing::run_process;

// The expected lines for stdout carry no newline, so they compare directly with what `split_lines`
// returns.
constexpr char kProbe[] = R"({"event":"probe","backend":"cpu","gpu":false,"devices":[]})";
// Unset fields are written as null rather than left out, and the comparison is on bytes, so key
// order counts as well.
constexpr char kIdle[] =
    R"({"event":"state","state":"idle","deviceName":null,"message":null,"code":null})";
constexpr char kBadPrefix[] = R"({"event":"error","code":"bad_command","message":")";
constexpr char kStdinClosed[] = "[REV-ADADAZU] stdin closed, exiting\n";
const ExitStatus kExit0{0, {}};

testing::ProcessOptions sidecar(std::vector<std::string> args = {}) {
  return {.program = REV_BINARY, .args = std::move(args)};
}

// Text after the last newline is kept but marked, so an unterminated line can never equal an
// expected one: "a\nb" gives "a" and "b<no newline>". Empty text gives no lines at all.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t newline = text.find('\n', begin);
    if (newline == std::string::npos) {
      lines.push_back(text.substr(begin) + "<no newline>");
      break;
    }
    lines.push_back(text.substr(begin, newline - begin));
    begin = newline + 1;
  }
  return lines;
}

// A bad_command event line whose message carries the reader's position.
void expect_bad_command(const std::string& line) {
  // `rfind` with position 0 can match only at the start, so this is a prefix test that does not
  // search the whole line.
  EXPECT_EQ(line.rfind(kBadPrefix, 0), 0u) << line;
  EXPECT_NE(line.find(" at line 1 column "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("\"}")) << line;
  // The bytes are compared as unsigned, since UTF-8 bytes from 0x80 up could be negative as plain
  // char and would fail the check.
  for (unsigned char c : line) ASSERT_GE(c, 0x20) << "raw control byte in " << line;
}

TEST(SidecarTest, NoInputWritesNothingAndExitsZero) {
  const auto run = run_process(sidecar()).value();
  EXPECT_EQ(run.status, kExit0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, kStdinClosed);
}

TEST(SidecarTest, BlankLinesProduceNoEvent) {
  // The third line holds U+3000, U+00A0 and U+2028, which JSON does not count as whitespace. Lines
  // therefore have to be judged blank by a wider rule than the parser's own. The probe at the end
  // shows that the loop got past them all.
  const auto run =
      run_process(sidecar(), "\n   \n\t\r\n\u3000\u00a0\u2028\n\r\n\v\f\n{\"cmd\":\"probe\"}\n")
          .value();
  EXPECT_EQ(run.status, kExit0);
  EXPECT_EQ(run.out, std::string(kProbe) + "\n");
}

TEST(SidecarTest, LineEndingsAndPaddingAroundCommands) {
  // The second command has no newline after it: the end of input completes the line, and the
  // command is still carried out.
  const auto run =
      run_process(sidecar(), "{\"cmd\":\"probe\"}\r\n\u3000 {\"cmd\":\"stop\"}\t ").value();
  EXPECT_EQ(run.status, kExit0);
  EXPECT_EQ(split_lines(run.out), (std::vector<std::string>{kProbe, kIdle}));
}

TEST(SidecarTest, ProbeIgnoresExtraKeys) {
  // 1e400 is too large for a double, but in a member that no command uses it does no harm. The
  // same number as `threads` is refused in the table further down.
  const auto run = run_process(sidecar(),
                               "{\"cmd\":\"probe\",\"extra\":1}\n{\"cmd\":\"probe\",\"x\":1e400}\n")
                       .value();
  EXPECT_EQ(run.out, std::string(kProbe) + "\n" + kProbe + "\n");
}

TEST(SidecarTest, StopWhenIdleSendsOneIdleState) {
  const auto run = run_process(sidecar(), "{\"cmd\":\"stop\"}\n").value();
  EXPECT_EQ(run.status, kExit0);
  EXPECT_EQ(run.out, std::string(kIdle) + "\n");
  EXPECT_EQ(run.err, kStdinClosed);
}

TEST(SidecarTest, UpdateWhenIdleIsOnlyLogged) {
  // The update yields no event and no error on stdout. The probe after it gives the only line
  // there, so a stray event would show up.
  const auto run = run_process(sidecar(),
                               "{\"cmd\":\"update\",\"mode\":\"fast\",\"languages\":[\"ko\"],"
                               "\"prompt\":\"\"}\n{\"cmd\":\"probe\"}\n")
                       .value();
  EXPECT_EQ(run.out, std::string(kProbe) + "\n");
  EXPECT_EQ(run.err, std::string("[REV-ADADAZU] update ignored: not running\n") + kStdinClosed);
}

TEST(SidecarTest, SidecarOptionsWithoutWavAreIgnored) {
  const auto run =
      run_process(sidecar({"--model", "m.bin", "--mode", "fast"}), "{\"cmd\":\"probe\"}\n").value();
  EXPECT_EQ(run.status, kExit0);
  EXPECT_EQ(run.out, std::string(kProbe) + "\n");
}

TEST(SidecarTest, OpenBraceCostsOneBadCommandAndTheLoopGoesOn) {
  // The lone brace is a complete line for the reader: the next line is not taken as the rest of
  // its object.
  const auto run = run_process(sidecar(), "{\n{\"cmd\":\"probe\"}\n").value();
  EXPECT_EQ(run.status, kExit0);
  const auto lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  expect_bad_command(lines[0]);
  EXPECT_EQ(lines[1], kProbe);
  EXPECT_EQ(run.err, kStdinClosed);  // nothing on stderr for the bad line
}

// One row of the table. `name` becomes part of the test's name, so it has to be unique and made of
// letters, digits and underscores. `line` is a `std::string` because some rows hold a NUL byte.
struct BadLine {
  const char* name;
  std::string line;
};

// Wraps `inner` in `depth` arrays: depth 2 around "1" gives [[1]].
std::string nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// A start command that is valid up to its last comma, so a row that adds a bad `threads` value
// fails for that value alone. The text has to end in `"useGpu":false,`, which is 15 characters:
// the row `use_gpu_wrong_type` cuts off exactly that many to put a string there.
const std::string kStartHead =
    R"({"cmd":"start","mode":"fast","languages":["ko"],"prompt":"","modelPath":"m",)"
    R"("vadModelPath":"v","useGpu":false,)";

class BadInputTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadInputTest, CostsExactlyOneBadCommand) {
  // A good probe follows the bad line, so the test sees both that the error comes once and that
  // the loop still answers afterwards.
  const auto run = run_process(sidecar(), GetParam().line + "\n{\"cmd\":\"probe\"}\n").value();
  EXPECT_EQ(run.status, kExit0);
  const auto lines = split_lines(run.out);
  // The printed output is cut to 2000 characters, since an answer to a very long input could flood
  // the log.
  ASSERT_EQ(lines.size(), 2u) << run.out.substr(0, 2000);
  expect_bad_command(lines[0]);
  EXPECT_EQ(lines[1], kProbe);
  EXPECT_EQ(run.err, kStdinClosed);
}

// Some rows depend on how the literal is built. `raw_nul` passes its length, 16, because the
// constructor would otherwise stop at the NUL. In `raw_control_in_string` the literal is split
// after `\x01`, or the letters b and e would be read as more hex digits. `threads` takes integers
// only: 4.0 fails despite its whole value, and 3000000000 is beyond a signed 32-bit integer, which
// ends at 2147483647. A repeated `cmd` is refused even when both values agree.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadInputTest,
    ::testing::Values(
        BadLine{"truncated_object", R"({"cmd":"probe")"},
        BadLine{"truncated_string", R"({"cmd":"pro)"},
        BadLine{"truncated_start", R"({"cmd":"start","mode":"fast","languages":["ko")"},
        BadLine{"trailing_characters", R"({"cmd":"probe"} x)"},
        BadLine{"two_values", R"({"cmd":"probe"}{"cmd":"probe"})"},
        BadLine{"not_json", "probe"},
        BadLine{"number", "42"},
        BadLine{"null", "null"},
        BadLine{"missing_cmd", "{}"},
        BadLine{"duplicate_cmd", R"({"cmd":"stop","cmd":"stop"})"},
        BadLine{"unknown_variant", R"({"cmd":"Stop"})"},
        BadLine{"cmd_wrong_type", R"({"cmd":5})"},
        BadLine{"languages_wrong_type", kStartHead + R"("threads":0,"languages":"ko"})"},
        BadLine{"use_gpu_wrong_type", kStartHead.substr(0, kStartHead.size() - 15) +
                                          R"("useGpu":"no","threads":1})"},
        BadLine{"threads_fraction", kStartHead + R"("threads":4.0})"},
        BadLine{"threads_out_of_range", kStartHead + R"("threads":3000000000})"},
        BadLine{"threads_huge", kStartHead + R"("threads":-99999999999999999999999999999999})"},
        BadLine{"threads_beyond_double", kStartHead + R"("threads":1e400})"},
        BadLine{"fixed_words_null", R"({"cmd":"update","mode":"fast","languages":[],)"
                                      R"("prompt":"","fixedWords":null})"},
        BadLine{"deep_arrays", nested(100000)},
        BadLine{"deep_arrays_in_member", R"({"cmd":"probe","x":)" + nested(100000) + "}"},
        BadLine{"deep_objects", [] {
                  std::string s;
                  // Two rounds would give {"a":{"a":1}}. At 100000 levels a parser that recursed
                  // without a limit could run out of stack, where one error event is wanted.
                  for (int i = 0; i < 100000; ++i) s += "{\"a\":";
                  return s + "1" + std::string(100000, '}');
                }()},
        BadLine{"one_mebibyte_line",
                R"({"cmd":"start","mode":"fast","prompt":")" + std::string(1 << 20, 'a') + "\"}"},
        BadLine{"escaped_nul_in_variant", R"({"cmd":"pro\u0000be"})"},
        BadLine{"escaped_nul_in_fields",
                R"({"cmd":"start","mode":"fast","languages":["k\u0000o"],"prompt":"a\u0000b",)"
                R"("modelPath":"m\u0000"})"},
        BadLine{"raw_nul", std::string("{\"cmd\":\"probe\"\0}", 16)},
        BadLine{"raw_control_in_string", "{\"cmd\":\"pro\x01" "be\"}"},
        BadLine{"lone_surrogate", R"({"cmd":"\ud800"})"},
        BadLine{"bad_escape", R"({"cmd":"\q"})"},
        BadLine{"not_utf8", "\xff"},
        BadLine{"not_utf8_after_space", "\xe3\x80\x80 \xff {\"cmd\":\"probe\"}"},
        // A fixed word in a legacy Korean encoding, not taken in a mended form.
        BadLine{"legacy_encoded_fixed_word", R"({"cmd":"update","mode":"fast","languages":["ko"],)"
                                             R"("prompt":"","fixedWords":[")"
                                             "\xc7\xd1\xb1\xdb"
                                             R"("]})"},
        BadLine{"not_utf8_in_skipped_member", "{\"cmd\":\"probe\",\"x\":\"\xc0\xaf\"}"},
        BadLine{"not_utf8_after_the_object", "{\"cmd\":\"probe\"} \xff"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SidecarTest, ALineThatIsNotUtf8CostsOneBadCommandAndTheLoopGoesOn) {
  auto process = Process::start(sidecar()).value();
  // Stdin stays open after this write, so the three answers have to come while the program is
  // still waiting for more input, not just when it ends.
  ASSERT_TRUE(process.write_stdin("{\"cmd\":\"probe\"}\n\xff\xfe\n{\"cmd\":\"probe\"}\n"));
  const auto lines = process.read_lines(3);
  ASSERT_EQ(lines.size(), 3u) << process.pending_out() << process.err();
  EXPECT_EQ(lines[0], kProbe);
  expect_bad_command(lines[1]);
  EXPECT_EQ(lines[2], kProbe);
  // Only the end of input ends the process.
  EXPECT_FALSE(process.wait(Ms(200)).has_value());
  // Finishing closes stdin, which accounts for the log line expected below.
  const auto run = process.finish();
  EXPECT_EQ(run.status, kExit0);
  EXPECT_EQ(run.err, kStdinClosed);
}

TEST(SidecarTest, ThousandProbesAreAnsweredInOrder) {
  // A numbered bad line every hundred probes shows the order of all events.
  std::string input;
  std::vector<std::string> marks;
  for (int i = 0; i < 1000; ++i) {
    // Marks go in ahead of probes 0, 100 and so on up to 900, ten in all, so 1010 lines are
    // expected.
    if (i % 100 == 0) input += "{\"cmd\":\"mark" + std::to_string(i) + "\"}\n";
    input += "{\"cmd\":\"probe\"}\n";
  }
  const auto run = run_process(sidecar(), input).value();
  EXPECT_EQ(run.status, kExit0);
  const auto lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 1010u);
  size_t at = 0;
  for (int i = 0; i < 1000; ++i) {
    if (i % 100 == 0) {
      // The error names the unknown command, so each mark can be told apart and has to turn up
      // exactly between its neighbouring probes.
      ASSERT_NE(lines[at].find("unknown variant `mark" + std::to_string(i) + "`"),
                std::string::npos)
          << lines[at];
      ++at;
    }
    ASSERT_EQ(lines[at], kProbe) << "line " << at;
    ++at;
  }
}

TEST(SidecarTest, ClosedStdoutEndsTheProcessWithStatusZero) {
  auto process = Process::start(sidecar()).value();
  // With the read end gone, the program's next write to stdout fails. It has to treat that as a
  // normal end and not die of SIGPIPE.
  process.close_stdout();
  // Whatever part of this still gets in, the first written event fails.
  for (int i = 0; i < 20 && process.write_stdin("{\"cmd\":\"probe\"}\n{\"cmd\":\"stop\"}\n");
       ++i) {
  }
  // A plain wait leaves stdin open, so the exit can only come from the failed write.
  const auto status = process.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, kExit0);
  EXPECT_EQ(process.err(), "");  // no diagnostic, and stdin was never closed
}

}  // namespace
}  // namespace rev
