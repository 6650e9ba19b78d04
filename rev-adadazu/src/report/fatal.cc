/*
 * Logs the message first, since abort runs no destructors.
 */
#include "report/fatal.h"

#include <cstdlib>

#include "report/log.h"

namespace rev {

void fatal(std::string_view message) {
  log_line(message);
  std::abort();
}

}  // namespace rev
