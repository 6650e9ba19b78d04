#include "capture/alsa/pcm_open.h"

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "sync/named_thread.h"

namespace rev {

namespace {

// One open running on its own thread; guarded by the registry's mutex.
struct PendingOpen {
  std::condition_variable done_cv;
  bool done = false;
  int waiters = 0;     // callers waiting for it now
  bool taken = false;  // a waiter has the opened PCM
  snd_pcm_t* pcm = nullptr;
  int err = 0;
};

// The opens still running, by PCM name. Never destroyed: an abandoned open
// may return after the process began to exit.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<PendingOpen>> running;
};

Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

void run_open(const std::shared_ptr<PendingOpen>& pending, const std::string& name) {
  snd_pcm_t* pcm = nullptr;
  const int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  bool unwanted = false;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.running.find(name);
    if (it != r.running.end() && it->second == pending) r.running.erase(it);
    pending->pcm = err >= 0 ? pcm : nullptr;
    pending->err = err;
    pending->done = true;
    // Every caller gave up on it, and no later one can find it now.
    unwanted = pending->waiters == 0;
    if (!unwanted) pending->done_cv.notify_all();
  }
  if (unwanted && err >= 0) snd_pcm_close(pcm);
}

}  // namespace

std::expected<snd_pcm_t*, int> open_capture_pcm(const std::string& name,
                                                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  while (true) {
    std::shared_ptr<PendingOpen>& slot = r.running[name];
    if (slot == nullptr) {
      auto pending = std::make_shared<PendingOpen>();
      auto opener = spawn_named("stt-alsa-open", [pending, name] { run_open(pending, name); });
      if (!opener) {
        r.running.erase(name);
        return std::unexpected(-opener.error().value());
      }
      opener->detach();
      slot = std::move(pending);
    }
    // Holds the open alive while waiting; the slot may be erased meanwhile.
    const std::shared_ptr<PendingOpen> pending = slot;
    ++pending->waiters;
    const bool done = pending->done_cv.wait_until(lock, deadline, [&] { return pending->done; });
    --pending->waiters;
    if (!done) return std::unexpected(-ETIMEDOUT);
    if (pending->err < 0) return std::unexpected(pending->err);
    if (!pending->taken) {
      pending->taken = true;
      return pending->pcm;
    }
    // Another waiter took what it opened: open anew, within the same limit.
  }
}

}  // namespace rev
