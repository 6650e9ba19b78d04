/*
 * Lists the candidate paths for a part, picks the first that holds a file, and words such a list
 * for a message.
 */
#include "listen/parts.h"

#include <system_error>

namespace listen {

std::vector<std::filesystem::path> part_places(const std::filesystem::path& client_folder,
                                               std::string_view installed_dir,
                                               std::string_view name) {
  return {(client_folder / installed_dir / name).lexically_normal(),
          (client_folder / name).lexically_normal()};
}

std::optional<std::filesystem::path> first_file(const std::vector<std::filesystem::path>& places) {
  for (const std::filesystem::path& place : places) {
    std::error_code ec;
    // With the error code, a place that cannot be examined counts as holding no file and the
    // search goes on instead of throwing.
    if (std::filesystem::is_regular_file(place, ec)) return place;
  }
  return std::nullopt;
}

std::string places_text(const std::vector<std::filesystem::path>& places) {
  std::string text;
  for (size_t i = 0; i < places.size(); ++i) {
    // Three places read "A, B or C", two read "A or B".
    if (i > 0) text += i + 1 == places.size() ? " or " : ", ";
    text += places[i].string();
  }
  return text;
}

}  // namespace listen
