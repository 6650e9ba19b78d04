// The start-up CPU check of the program. It runs from .preinit_array, before
// every constructor and before main, so that nothing built for x86-64-v3
// (ggml's and our own code) has executed when a CPU without those
// instructions is refused. Built with the x86-64 baseline flags.
#include <unistd.h>

#include "ipc/exit_status.h"
#include "main/cpu_features.h"

namespace {

void refuse_unsupported_cpu(int, char**, char**) {
  const uint32_t missing = rev::compiled_cpu_features() & ~rev::present_cpu_features();
  if (missing == 0) return;
  char line[512];
  const size_t n = rev::format_missing_cpu_line(missing, line, sizeof line);
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line, n);
  ::_exit(stt::kExitCpuUnsupported);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*cpu_gate)(int, char**, char**) =
    refuse_unsupported_cpu;

}  // namespace
