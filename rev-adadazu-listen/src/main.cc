// rev-adadazu-listen: a terminal host for trying live dictation with the
// rev-adadazu sidecar, and the reference for hosts that drive it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "listen/args.h"
#include "listen/client.h"

namespace {

// The folder this program was started from; the sidecar and the virtual
// microphone are installed beside it.
std::filesystem::path own_folder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : self.parent_path();
}

std::string from_env(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback.string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  const auto args = listen::parse_listen_args(words);
  if (!args) {
    std::fprintf(stderr, "rev-adadazu-listen: %s\n\n%s", args.error().c_str(),
                 listen::usage_text());
    return 2;
  }
  if (args->help) {
    std::fputs(listen::usage_text(), stdout);
    return 0;
  }
  const std::filesystem::path folder = own_folder();
  listen::ClientPaths paths{
      .sidecar = args->sidecar_path.value_or(from_env("REV_ADADAZU_SIDECAR", folder / "rev-adadazu")),
      .virtual_mic = from_env("REV_ADADAZU_VIRTUAL_MIC", folder / "librev_virtual_mic.so")};
  if (::access(paths.sidecar.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "rev-adadazu-listen: no rev-adadazu program at %s (give --sidecar PATH)\n",
                 paths.sidecar.c_str());
    return 2;
  }
  if (args->replay_wav && ::access(paths.virtual_mic.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "rev-adadazu-listen: no virtual microphone at %s\n",
                 paths.virtual_mic.c_str());
    return 2;
  }
  if (args->list_devices) return listen::list_devices(paths);
  return listen::run_session(*args, paths);
}
