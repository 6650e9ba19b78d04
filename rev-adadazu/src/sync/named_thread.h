// Starting a thread that carries a name (what ps, top and debuggers show).
#ifndef REV_SYNC_NAMED_THREAD_H_
#define REV_SYNC_NAMED_THREAD_H_

#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace rev {

// Starts a thread that names itself `name` (cut to 15 bytes, the system's
// limit) and then runs `body`. The error is why the system refused a thread;
// its message() is the system's text for it. The caller joins or detaches
// the thread.
std::expected<std::thread, std::error_code> spawn_named(std::string name,
                                                        std::move_only_function<void()> body);

}  // namespace rev

#endif  // REV_SYNC_NAMED_THREAD_H_
