/*
 * Turns a diagnostic line into a screen warning by matching fixed wording in it; a line that fits
 * no pattern yields nothing.
 */
#include "listen/diagnostic_warning.h"

namespace listen {

namespace {

constexpr std::string_view kDiagnosticPrefix = "[REV-ADADAZU] ";
constexpr std::string_view kDevice = "input device ";
constexpr std::string_view kFallback = ", using default";
constexpr std::string_view kDumpDir = "dump dir ";
constexpr std::string_view kDumpFiles = "dump files cannot be written: ";

}  // namespace

std::optional<std::string> diagnostic_warning(std::string_view line) {
  if (line.starts_with(kDiagnosticPrefix)) line.remove_prefix(kDiagnosticPrefix.size());
  if (line.starts_with(kDevice) && line.ends_with(kFallback)) {
    // input device "X" not found, using default
    // input device "X" cannot be opened (why), using default
    line.remove_prefix(kDevice.size());
    // The two matched texts cannot overlap, so both cuts stay in range: `input device "X" not
    // found, using default` leaves `"X" not found` for the message.
    line.remove_suffix(kFallback.size());
    return "capture device " + std::string(line) + "; rev-adadazu uses the default device instead";
  }
  // The start alone is not enough: a line that begins this way but has neither failure text gives
  // no warning.
  if (line.starts_with(kDumpDir) &&
      (line.find(" cannot be created: ") != std::string_view::npos ||
       line.find(" cannot be written: ") != std::string_view::npos)) {
    return "no utterance dumps (TOVI_STT_DUMP): " + std::string(line);
  }
  if (line.starts_with(kDumpFiles)) {
    return "utterance dumps (TOVI_STT_DUMP) failed: " + std::string(line);
  }
  return std::nullopt;
}

}  // namespace listen
