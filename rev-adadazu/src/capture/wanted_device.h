#ifndef REV_CAPTURE_WANTED_DEVICE_H_
#define REV_CAPTURE_WANTED_DEVICE_H_

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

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
  bool set(std::optional<std::string> name);

  // A copy taken under the lock; nothing when broken.
  std::optional<std::string> get() const;

  // Breaks the cell as a failing holder does.
  void mark_broken();
  bool broken() const { return broken_.load(); }

 private:
  mutable std::mutex mutex_;
  mutable std::atomic<bool> broken_{false};
  std::optional<std::string> name_;  // guarded by mutex_
};

// The wanted device name: a copy of the cell's contents, nothing when the
// cell is broken. Holds the lock only for the copy.
std::optional<std::string> wanted_device(const WantedDevice& cell);

}  // namespace rev

#endif  // REV_CAPTURE_WANTED_DEVICE_H_
