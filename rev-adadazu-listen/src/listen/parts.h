// Where the client finds its installed parts (the virtual microphone, the default VAD model).
#ifndef REV_ADADAZU_LISTEN_LISTEN_PARTS_H_
#define REV_ADADAZU_LISTEN_LISTEN_PARTS_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace listen {

// The places a part of the client (the virtual microphone, the default VAD
// model) may be, in the order the client looks: the file `name` in its
// installed folder `installed_dir`, given relative to the client's own
// folder `client_folder`; then beside the client, where the build tree
// keeps its parts. Each path is lexically normal ("/usr/bin/../lib" is
// "/usr/lib").
std::vector<std::filesystem::path> part_places(const std::filesystem::path& client_folder,
                                               std::string_view installed_dir,
                                               std::string_view name);

// The first of `places` that is a regular file (or a link to one); none
// when no place holds one.
std::optional<std::filesystem::path> first_file(const std::vector<std::filesystem::path>& places);

// "A or B": the places, for saying where a part was looked for.
std::string places_text(const std::vector<std::filesystem::path>& places);

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_PARTS_H_
