// The live settings of a session, shared between threads.
#ifndef REV_CONFIG_SHARED_CONFIG_H_
#define REV_CONFIG_SHARED_CONFIG_H_

#include <functional>
#include <optional>
#include <shared_mutex>

#include "config/session_config.h"
#include "sync/lock_cell.h"

namespace rev {

// The live settings of a session behind a reader-writer lock, shared by the
// session controller (writer) and the decoder (reader). A holder that fails
// while holding the lock (its work throws) breaks it for good: from then on
// every operation does nothing and reports false or nothing, so later users
// skip their work.
class SharedConfig {
 public:
  explicit SharedConfig(SessionConfig initial);

  SharedConfig(const SharedConfig&) = delete;
  SharedConfig& operator=(const SharedConfig&) = delete;

  // Runs `reader` on the live settings under the read lock and returns true.
  // Returns false without running it when the lock is broken; a reader that
  // throws breaks the lock and the call returns false. The reader must not
  // keep references into the settings.
  bool read(const std::function<void(const SessionConfig&)>& reader) const;

  // A copy of the live settings, or nothing when the lock is broken.
  std::optional<SessionConfig> copy() const;

  // Installs `next` under the write lock and returns true; false, leaving
  // the settings as they were, when the lock is broken.
  bool replace(SessionConfig next);

  // Whether a holder has failed while holding the lock.
  bool broken() const;

 private:
  LockCell<SessionConfig, std::shared_mutex> cell_;
};

}  // namespace rev

#endif  // REV_CONFIG_SHARED_CONFIG_H_
