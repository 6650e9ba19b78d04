// rev-adadazu-convert CHECKPOINT_DIR OUT [--quantize TYPE]: converts a
// transformers Whisper checkpoint into a ggml model file (set-up and tests).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "models/convert.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  rev::models::ConvertOptions options;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--quantize" && i + 1 < args.size()) {
      options.quantize = args[++i];
    } else if (args[i].starts_with("--")) {
      paths.clear();
      break;
    } else {
      paths.push_back(args[i]);
    }
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "usage: rev-adadazu-convert CHECKPOINT_DIR OUT [--quantize TYPE]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto converted = rev::models::convert_checkpoint(paths[0], paths[1], options);
  if (!converted) {
    std::fprintf(stderr, "rev-adadazu-convert: %s\n", converted.error().c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ec;
  std::fprintf(stderr, "rev-adadazu-convert: wrote %s (%ju bytes) in %.2f s\n", paths[1].c_str(),
               static_cast<uintmax_t>(std::filesystem::file_size(paths[1], ec)), seconds);
  return 0;
}
