/*
 * Checks how LineReader cuts the bytes of a file descriptor into lines, and separately which byte
 * strings is_valid_utf8 accepts. Most reader tests go through read_all, which puts the bytes into
 * a memory file, calls next until it returns an error, and hands back the lines with that error.
 * The two parts are independent: the reader returns lines that are not UTF-8 unchanged, so
 * validity is a separate question for its caller.
 */
#include "main/line_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace rev {
namespace {

// A file descriptor reading the given bytes.
class Input {
 public:
  // A memory file takes the whole input at once, where a pipe would block on several megabytes
  // with nobody reading yet. Writing leaves the offset at the end, so it is moved back to 0 for
  // the reader.
  explicit Input(const std::string& bytes) : fd_(::memfd_create("input", 0)) {
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd_, 0, SEEK_SET);
  }
  // Owns the descriptor, so the Input must outlive a reader that uses it.
  ~Input() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Every line, then what ended the reading.
std::pair<std::vector<std::string>, LineEnd> read_all(const std::string& bytes) {
  Input input(bytes);
  LineReader reader(input.fd());
  std::vector<std::string> lines;
  while (true) {
    auto line = reader.next();
    if (!line) {
      // Asks once more after the end, which must give the same reason again.
      EXPECT_EQ(reader.next().error(), line.error()) << "the end must stick";
      return {lines, line.error()};
    }
    lines.push_back(*line);
  }
}

using Lines = std::vector<std::string>;

TEST(LineReaderTest, SplitsLines) {
  struct Case {
    std::string bytes;
    Lines lines;
  };
  // A line feed ends a line and does not start another: empty input gives no lines, and two line
  // feeds give two empty ones. A carriage return counts as part of the ending only directly before
  // a line feed, and a NUL is an ordinary byte.
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},         // last line without "\n" counts
      {"\n\n", {"", ""}},
      {"a\r\r\n", {"a\r"}},           // only one "\r" goes
      {"a\rb\n", {"a\rb"}},
      {"x\ry", {"x\ry"}},
      {std::string("n\0l\n", 4), {std::string("n\0l", 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto [lines, end] = read_all(c.bytes);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(end, LineEnd::kEndOfInput);
  }
}

TEST(LineReaderTest, LongLinesAndCrLfAcrossReads) {
  // Far longer than one read, and the extra 17 bytes keep its length from being a multiple of 64
  // KiB.
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  // The "\r\n" straddles the reader's 64 KiB reads.
  const std::string straddle = std::string(65535, 'y');
  const auto [lines, end] = read_all(big + "\n" + straddle + "\r\n" + big);
  EXPECT_EQ(end, LineEnd::kEndOfInput);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], big);
  EXPECT_EQ(lines[1], straddle);
  EXPECT_EQ(lines[2], big);
}

TEST(LineReaderTest, LinesThatAreNotUtf8AreReadLikeAnyOther) {
  // The carriage return after the invalid byte is still removed, and the valid lines around it are
  // unaffected.
  const auto [lines, end] = read_all("{\"cmd\":\"probe\"}\n\xff\r\n\xc7\xd1\n{\"cmd\":\"stop\"}\n");
  EXPECT_EQ(lines, (Lines{"{\"cmd\":\"probe\"}", "\xff", "\xc7\xd1", "{\"cmd\":\"stop\"}"}));
  EXPECT_EQ(end, LineEnd::kEndOfInput);
}

TEST(LineReaderTest, ReadErrorEndsReading) {
  // No file has descriptor -1, so the first read fails, which must be told apart from a normal end
  // of input.
  LineReader reader(-1);
  EXPECT_EQ(reader.next().error(), LineEnd::kReadError);
}

TEST(Utf8ValidityTest, AcceptsWellFormedOnly) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // Several rows sit right at a limit: F4 8F BF BF is the last code point, and F4 90 80 80 would
  // be U+110000, one past it. ED A0 80 would be U+D800, the first surrogate, and C1 BF would be an
  // overlong U+007F.
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"한국어 텍스트", true},
      {"\xF0\x9F\x8E\x99", true},       // U+1F399
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xEF\xBF\xBD", true},           // U+FFFD itself
      {"\xC0\x80", false},              // overlong NUL
      {"\xC1\xBF", false},
      {"\xE0\x80\x80", false},          // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},                  // lone continuation
      {"\xE2\x82", false},              // truncated at the end
      {"\xE2\x82x", false},
      {"\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace rev
