/*
 * Logs first, because abort() never returns to do it later.
 */
#include "out/fatal.h"

#include <cstdlib>

#include "out/log.h"

namespace rev {

void fatal(std::string_view message) {
  log_line(message);
  std::abort();
}

}  // namespace rev
