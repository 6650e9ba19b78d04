// The man pages as man shows them: rendered without a warning, with the
// sections a reader looks for, no line wider than an 80-column terminal,
// and the options of each program's own usage lines, no more and no fewer.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process_runner.h"

namespace rev {
namespace {

using testing::ExitStatus;
using testing::Ms;

struct Page {
  const char* source;   // the roff file
  const char* program;  // the built program it describes
  bool usage_on_stderr;  // where `program --help` puts the usage lines
};

const Page kPages[] = {
    {REV_SIDECAR_MAN_PAGE, REV_BINARY, true},
    {REV_LISTEN_MAN_PAGE, REV_LISTEN_BINARY, false},
};

// `man` on the page file, in UTF-8 and `width` columns wide.
testing::RunResult man(const std::string& man_program, std::vector<std::string> args,
                       const std::string& page) {
  args.insert(args.end(), {"-E", "UTF-8", "-l", page});
  const auto run = testing::run_process({.program = man_program,
                                         .args = args,
                                         .set_env = {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}},
                                         .unset_env = {"MANPAGER", "PAGER", "MAN_KEEP_FORMATTING"}},
                                        {}, Ms(60000));
  EXPECT_TRUE(run) << run.error();
  return run ? *run : testing::RunResult{};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t code_points(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The "--option" words of a text.
std::set<std::string> options_in(const std::string& text) {
  std::set<std::string> found;
  const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

TEST(ManPages, RenderWithoutWarningsAndFitTheTerminal) {
  const std::optional<std::string> man_program = testing::find_program("man");
  if (!man_program) GTEST_SKIP() << "man is not installed (scripts/setup installs man-db)";
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.source);
    // As lintian checks a page: groff's own output thrown away, its
    // warnings kept.
    const testing::RunResult checked = man(*man_program, {"--warnings", "-Tutf8", "-Z"}, page.source);
    EXPECT_EQ(checked.status, (ExitStatus{0, {}}));
    EXPECT_EQ(checked.err, "");

    const testing::RunResult shown = man(*man_program, {}, page.source);
    EXPECT_EQ(shown.status, (ExitStatus{0, {}})) << shown.err;
    std::set<std::string> sections;
    for (const std::string& line : lines_of(shown.out)) {
      EXPECT_LE(code_points(line), 80u) << line;
      if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z') sections.insert(line);
    }
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"}) {
      EXPECT_TRUE(sections.contains(section)) << section << " missing in\n" << shown.out;
    }
  }
}

TEST(ManPages, DescribeTheOptionsOfTheUsageLines) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.source);
    const auto help = testing::run_process({.program = page.program, .args = {"--help"}});
    ASSERT_TRUE(help) << help.error();
    const std::string usage_text = page.usage_on_stderr ? help->err : help->out;
    // The synopsis: from "usage: " up to the first empty line.
    const size_t start = usage_text.find("usage: ");
    ASSERT_NE(start, std::string::npos) << usage_text;
    const std::string synopsis = usage_text.substr(start, usage_text.find("\n\n", start) - start);

    // The tag of each item (.TP) of OPTIONS begins with its option.
    std::ifstream source(page.source);
    std::set<std::string> described;
    bool in_options = false, tag_next = false;
    // (roff writes a hyphen inside an option name "\-" too: "\-\-stop\-wait")
    const std::regex tag_option(R"(\\-\\-([a-z](?:[a-z-]|\\-)*))");
    for (std::string line; std::getline(source, line);) {
      if (line.starts_with(".SH")) in_options = line == ".SH OPTIONS";
      std::smatch m;
      if (in_options && tag_next && std::regex_search(line, m, tag_option)) {
        described.insert("--" + std::regex_replace(m[1].str(), std::regex(R"(\\)"), ""));
      }
      tag_next = line == ".TP";
    }
    EXPECT_EQ(described, options_in(synopsis)) << usage_text;
  }
}

}  // namespace
}  // namespace rev
