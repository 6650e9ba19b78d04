/*
 * Turns the exception std::thread throws on a refused start into a returned error value.
 */
#include "sync/named_thread.h"

#include <pthread.h>

#include <utility>

namespace rev {

namespace {

constexpr size_t kNameBytes = 15;  // without the terminating NUL

}  // namespace

std::expected<std::thread, std::error_code> spawn_named(std::string name,
                                                        std::move_only_function<void()> body) {
  // pthread_setname_np rejects a longer name with ERANGE instead of cutting it.
  if (name.size() > kNameBytes) name.resize(kNameBytes);
  try {
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      // An exception escaping here ends the process; the catch below sees only a failed start.
      body();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
}

}  // namespace rev
