// A value behind a lock that a holder failing while holding it breaks for good.
#ifndef REV_SYNC_LOCK_CELL_H_
#define REV_SYNC_LOCK_CELL_H_

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace rev {

// A value behind a lock. A holder that fails (throws) while holding the lock
// breaks the cell for good: from then on read and write skip their work and
// return false and a guard offers no value, so later users skip their work
// instead of seeing a value left half-changed. `Mutex` is std::mutex, or
// std::shared_mutex to let readers share the lock.
template <typename T, typename Mutex = std::mutex>
class LockCell {
 public:
  // Holds the cell's lock for as long as it lives. Marks the cell broken
  // when left by an exception.
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) cell_.broken_.store(true);
    }

    // The value, or nullptr when the cell is broken.
    T* value() const { return cell_.broken() ? nullptr : &cell_.value_; }

    // Breaks the cell, as a holder that failed does.
    void mark_broken() { cell_.broken_.store(true); }

    // The held lock, for waiting on a condition variable with it.
    std::unique_lock<Mutex>& held() { return lock_; }

   private:
    friend class LockCell;
    explicit Guard(LockCell& cell)
        : cell_(cell), lock_(cell.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

    LockCell& cell_;
    std::unique_lock<Mutex> lock_;
    int exceptions_at_entry_;
  };

  template <typename... Args>
  explicit LockCell(Args&&... args) : value_(std::forward<Args>(args)...) {}
  LockCell(const LockCell&) = delete;
  LockCell& operator=(const LockCell&) = delete;

  // Runs `reader(const T&)` under the lock (shared with other readers for a
  // shared_mutex) and returns true; false without running it when broken.
  // A reader that throws breaks the cell, and the call returns false.
  template <typename F>
  bool read(F&& reader) const {
    ReadLock lock(mutex_);
    return run([&] { reader(std::as_const(value_)); });
  }

  // Runs `writer(T&)` under the exclusive lock, with read()'s rules.
  template <typename F>
  bool write(F&& writer) {
    std::unique_lock lock(mutex_);
    return run([&] { writer(value_); });
  }

  // Takes the exclusive lock until the returned guard goes out of scope.
  Guard lock() { return Guard(*this); }

  // Breaks the cell, as a holder that failed does. Takes the lock, so a
  // holder never sees the cell break under it.
  void mark_broken() {
    std::unique_lock lock(mutex_);
    broken_.store(true);
  }

  // Whether the cell is broken; read without the lock.
  bool broken() const { return broken_.load(); }

 private:
  using ReadLock = std::conditional_t<std::is_same_v<Mutex, std::shared_mutex>,
                                      std::shared_lock<Mutex>, std::unique_lock<Mutex>>;

  template <typename F>
  bool run(F&& body) const {
    if (broken()) return false;
    try {
      body();
      return true;
    } catch (...) {
      broken_.store(true);
      return false;
    }
  }

  mutable Mutex mutex_;
  mutable std::atomic<bool> broken_{false};
  T value_;
};

}  // namespace rev

#endif  // REV_SYNC_LOCK_CELL_H_
