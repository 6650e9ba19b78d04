#include "listen/start_failure.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "lang/languages.h"
#include "listen/model_kind.h"

namespace listen {

namespace {

constexpr std::string_view kDiagnosticPrefix = "[REV-ADADAZU] ";
constexpr std::string_view kNotFound = "model file not found: ";
constexpr std::string_view kVadLoadFailed = "vad model load failed";

// Holds a pointer to the path, not a copy, so a role must not outlive the ListenArgs or string it
// was made from.
struct ModelRole {
  const char* name;
  const std::string* path;
};

ModelRole recognition(const ListenArgs& args) { return {"recognition model (--model)", &args.model_path}; }
ModelRole vad(const ListenArgs& args) {
  return {args.vad_default ? "VAD model (the default)" : "VAD model (--vad)", &args.vad_path};
}

// A path as the sidecar's diagnostic lines quote it.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  // The escaping has to equal the sidecar's own, or the search in reason_line misses the line: a"b
  // becomes "a\"b".
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string without_prefix(std::string_view line) {
  if (line.starts_with(kDiagnosticPrefix)) line.remove_prefix(kDiagnosticPrefix.size());
  return std::string(line);
}

// What is wrong with a path that names no model file.
std::string path_problem(const std::string& path) {
  struct stat st{};
  // stat follows symbolic links, so a link whose target is gone also "does not exist".
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? "does not exist" : std::string("cannot be read: ") + std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "is a directory, not a model file";
  return "is not a regular file";
}

// The sidecar's last diagnostic line about the file at `path`, or its last
// line of all.
std::string reason_line(const std::string& path, const std::vector<std::string>& diagnostics) {
  const std::string needle = quoted(path);
  // Newest first, so the latest of several lines about the file wins.
  for (auto it = diagnostics.rbegin(); it != diagnostics.rend(); ++it) {
    if (it->find(needle) != std::string::npos) return without_prefix(*it);
  }
  return diagnostics.empty() ? std::string() : without_prefix(diagnostics.back());
}

// Said of a model file that is the other kind of model: which it is, and
// whether the two files were given the wrong way round.
std::optional<std::string> wrong_kind(const ListenArgs& args, bool vad_failed) {
  const ModelKind model = model_kind(args.model_path);
  const ModelKind vad_model = model_kind(args.vad_path);
  const bool swapped = model == ModelKind::kVad && vad_model == ModelKind::kRecognition;
  const char* const swap_hint = swapped ? "; --model and --vad are the wrong way round" : "";
  if (!vad_failed && model == ModelKind::kVad) {
    return args.model_path + " is a Silero VAD model, not a whisper recognition model" + swap_hint;
  }
  if (vad_failed && vad_model == ModelKind::kRecognition) {
    return args.vad_path + " is a whisper recognition model, not a Silero VAD model" + swap_hint;
  }
  return std::nullopt;
}

std::string supported_list() {
  std::string list;
  for (std::string_view code : stt::supported_languages()) {
    if (!list.empty()) list += ", ";
    list += code;
  }
  return list;
}

}  // namespace

bool is_command_line_failure(const stt::StateEvent& error) {
  return error.code == stt::ErrorCode::kBadCommand;
}

std::vector<std::string> explain_start_failure(const stt::StateEvent& error,
                                               const ListenArgs& args,
                                               const std::vector<std::string>& diagnostics) {
  const std::string message = error.message.value_or("");
  if (is_command_line_failure(error)) {
    return {"supported languages (--languages): " + supported_list()};
  }
  if (error.code == stt::ErrorCode::kModelMissing && message.starts_with(kNotFound)) {
    const std::string path = message.substr(kNotFound.size());
    // The sidecar checks the recognition model first.
    const ModelRole role = path == args.model_path ? recognition(args)
                           : path == args.vad_path ? vad(args)
                                                   : ModelRole{"model", &path};
    return {std::string(role.name) + ": " + path + " " + path_problem(path)};
  }
  if (error.code == stt::ErrorCode::kModelLoadFailed ||
      error.code == stt::ErrorCode::kGpuInitFailed) {
    const bool vad_failed = message.starts_with(kVadLoadFailed);
    const ModelRole role = vad_failed ? vad(args) : recognition(args);
    const std::string reason = reason_line(*role.path, diagnostics);
    std::vector<std::string> lines{std::string(role.name) + ": " +
                                   (reason.empty() ? *role.path : reason)};
    if (std::optional<std::string> kind = wrong_kind(args, vad_failed)) lines.push_back(*kind);
    return lines;
  }
  if (diagnostics.empty()) return {};
  return {"rev-adadazu: " + without_prefix(diagnostics.back())};
}

}  // namespace listen
