// The download's progress: a bar within 40 columns on a terminal, a line
// per tenth without one; and the SHA-256 the cache checks with.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <vector>

#include "models/progress.h"
#include "models/sha256.h"

namespace rev::models {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks the drawn line for given byte counts and seconds, with no clock involved. Both the label
// and the bar give way to the width: "tiny" gets ten cells, while a long label is cut and gets
// five.
TEST(ProgressBar, FitsFortyColumnsWithBytesRateAndTimeLeft) {
  struct Case {
    const char* label;
    // start is what was already there when the download resumed; it counts towards done but not
    // towards the rate.
    uint64_t done, total, start;
    double elapsed;
    const char* starts;
    std::vector<const char*> has;
  };
  // In the first row 35 MB in 4 s is 8.75 MB/s, shown as 8.8M, and the 42.7 MB left take about 5
  // s. In the third only 2087 MB of the 3087 came in these 20 s, hence 104M/s. With nothing
  // received yet, rate and time left are dashes.
  const Case cases[] = {
      {"tiny", 35'000'000, 77'700'000, 0, 4.0, "tiny ####------ ", {" 35M/78M ", " 8.8M/s ", " 0:05"}},
      {"large-v3-turbo-q5_0", 0, 574'000'000, 0, 0.0, "large-v3-turbo-q ----- ", {" 0B/574M", " -/s", " --:--"}},
      {"whisper-large-v3-korean-finetune", 3'087'000'000, 3'087'000'000, 1'000'000'000, 20.0,
       "whisper-larg ##### ", {" 3.1G/3.1G", " 104M/s", " 0:00"}},
      {"base", 10'000'000, 300'000'000, 0, 100.0, "base ---------- ", {" 10M/300M", " 100K/s", " 48:20"}},
  };
  for (const Case& c : cases) {
    const std::string line = progress_bar_line(c.label, c.done, c.total, c.start, c.elapsed);
    EXPECT_LE(line.size(), 40u) << line;
    EXPECT_THAT(line, StartsWith(c.starts));
    for (const char* part : c.has) EXPECT_THAT(line, HasSubstr(part));
  }
  // The last argument narrows the limit from 40 columns to 30.
  EXPECT_LE(progress_bar_line("tiny", 1, 2, 0, 1, 30).size(), 30u);
}

// Everything a Progress wrote.
std::string progress_output(bool terminal, uint64_t from, uint64_t total) {
  std::FILE* out = std::tmpfile();
  {
    Progress progress(out, "base", terminal);
    // The step is a hundredth of total, so total must be at least 100 or the loop would never
    // advance; a multiple of 100 from a matching start makes the last update land exactly on
    // total.
    for (uint64_t done = from; done <= total; done += total / 100) progress.update(done, total);
    progress.finish();
  }
  // A stream that was written must be repositioned before it is read.
  std::rewind(out);
  std::string text;
  // c is an int so that EOF stays distinct from every byte value.
  for (int c; (c = std::fgetc(out)) != EOF;) text += char(c);
  std::fclose(out);
  return text;
}

TEST(ProgressBar, WithoutATerminalOneLinePerTenth) {
  const std::string text = progress_output(false, 0, 1'000'000);
  EXPECT_THAT(text, StartsWith("downloading base: 10% (0.1 of 1.0 MB, "));
  // 101 updates give ten lines, as 0% prints none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
  EXPECT_THAT(text, HasSubstr("downloading base: 100% (1.0 of 1.0 MB, "));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // A resumed download reports the tenths still to come.
  const std::string resumed = progress_output(false, 450'000, 1'000'000);
  EXPECT_THAT(resumed, StartsWith("downloading base: 50% "));
  // Starting at 45%, the lines are 50, 60, 70, 80, 90 and 100%.
  EXPECT_EQ(std::count(resumed.begin(), resumed.end(), '\n'), 6);
}

TEST(ProgressBar, OnATerminalRedrawsOneLineAndEndsIt) {
  const std::string text = progress_output(true, 0, 1'000'000);
  EXPECT_THAT(text, StartsWith("\rbase "));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  // The erase sequence clears what a longer earlier frame left to the right, and the single
  // newline comes only after the last frame.
  EXPECT_THAT(text, AllOf(HasSubstr("base ########## 1.0M/1.0M"), HasSubstr("\x1b[K\n")));
}

TEST(Sha256, KnownDigestsInAnyPieces) {
  struct Case {
    std::string data;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    Sha256 whole;
    whole.update(c.data);
    EXPECT_EQ(whole.hex_digest(), c.digest);
    Sha256 pieces;  // odd pieces across the 64-byte blocks
    // 37 does not divide 64, so the second piece, bytes 37 to 73, already crosses a block
    // boundary. For empty data the loop makes no update at all, and the digest must still match.
    for (size_t at = 0; at < c.data.size(); at += 37) pieces.update(std::string_view(c.data).substr(at, 37));
    EXPECT_EQ(pieces.hex_digest(), c.digest);
  }
}

}  // namespace
}  // namespace rev::models
