// The capture device the host wants, shared with the capture thread.
#ifndef REV_CAPTURE_WANTED_DEVICE_H_
#define REV_CAPTURE_WANTED_DEVICE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sync/lock_cell.h"

namespace rev {

// The capture device the host asked for, shared by the session (writer) and
// the capture thread (reader); nothing means the system default. A holder
// that fails while holding the lock breaks the cell for good: reads then
// give nothing and writes are skipped.
class WantedDevice {
 public:
  explicit WantedDevice(std::optional<std::string> name = std::nullopt);
  WantedDevice(const WantedDevice&) = delete;
  WantedDevice& operator=(const WantedDevice&) = delete;

  // Replaces the name under the lock; false (nothing changed) when broken.
  // When the name differs from the one held, the change count goes up and
  // the watcher, if any, is called after the lock is released.
  bool set(std::optional<std::string> name);

  // A copy taken under the lock; nothing when broken.
  std::optional<std::string> get() const;

  // How many times set changed the name; read without the lock, so a
  // reader can tell cheaply whether to look again.
  uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

  // Calls `on_change` after every later set that changes the name (on the
  // setter's thread, outside the lock); nullptr stops it. One watcher at a
  // time.
  void watch(std::function<void()> on_change);

  // Breaks the cell as a failing holder does.
  void mark_broken() { name_.mark_broken(); }
  bool broken() const { return name_.broken(); }

 private:
  void tell_watcher();

  LockCell<std::optional<std::string>> name_;
  std::atomic<uint64_t> changes_{0};
  // Apart from the name, so that a broken cell can still drop its watcher.
  std::mutex watcher_mutex_;
  std::shared_ptr<const std::function<void()>> watcher_;  // guarded by watcher_mutex_
};

// The wanted device name: a copy of the cell's contents, nothing when the
// cell is broken. Holds the lock only for the copy.
std::optional<std::string> wanted_device(const WantedDevice& cell);

}  // namespace rev

#endif  // REV_CAPTURE_WANTED_DEVICE_H_
