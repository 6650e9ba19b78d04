#ifndef REV_ADADAZU_LISTEN_LISTEN_EXIT_MEANING_H_
#define REV_ADADAZU_LISTEN_LISTEN_EXIT_MEANING_H_

#include <string_view>

namespace listen {

// What an exit status of rev-adadazu means, in words ("model problem");
// "unknown status" for one it never uses.
std::string_view exit_meaning(int status);

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_EXIT_MEANING_H_
