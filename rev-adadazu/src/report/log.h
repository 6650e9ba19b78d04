// Diagnostic lines on stderr.
#ifndef REV_REPORT_LOG_H_
#define REV_REPORT_LOG_H_

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace rev {

// Writes "[REV-ADADAZU] " + message + "\n" to stderr as one write under the
// process-wide stderr lock, so lines from different threads never interleave.
// Unbuffered; a failed write is ignored.
void log_line(std::string_view message);

// Formats with fmt and writes the result as one diagnostic line.
template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

// The quoted form of a text in diagnostic lines: double quotes around it, a
// backslash before '"' and '\', \n \r \t \0 escapes, other control characters
// as \u{hex}; all other characters unchanged.
std::string quoted(std::string_view text);

}  // namespace rev

#endif  // REV_REPORT_LOG_H_
