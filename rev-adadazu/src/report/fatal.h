// Ending the process on trouble it cannot go on from.
#ifndef REV_REPORT_FATAL_H_
#define REV_REPORT_FATAL_H_

#include <string_view>

namespace rev {

// Writes the message as a diagnostic line and aborts the process. For
// trouble the process cannot go on from, such as a thread that cannot be
// created.
[[noreturn]] void fatal(std::string_view message);

}  // namespace rev

#endif  // REV_REPORT_FATAL_H_
