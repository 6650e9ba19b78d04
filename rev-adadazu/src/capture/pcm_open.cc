/*
 * Opens a capture PCM within a time limit by doing the open on a detached thread and waiting for
 * its result. Both sides share one PendingOpen, and its mutex settles who owns the handle: the
 * caller once done is set, the thread once abandoned is.
 */
#include "capture/pcm_open.h"

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace rev {

namespace {

// Shared by the waiting caller and the thread doing the open.
struct PendingOpen {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;       // guarded by mutex
  bool abandoned = false;  // guarded by mutex
  snd_pcm_t* pcm = nullptr;
  int err = 0;
};

}  // namespace

std::expected<snd_pcm_t*, int> open_capture_pcm(const std::string& name,
                                                std::chrono::milliseconds limit) {
  // Shared ownership, because the thread may still be inside snd_pcm_open after the caller has
  // returned.
  auto pending = std::make_shared<PendingOpen>();
  try {
    std::thread([pending, name] {
      pthread_setname_np(pthread_self(), "stt-alsa-open");
      snd_pcm_t* pcm = nullptr;
      const int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
      std::lock_guard lock(pending->mutex);
      if (pending->abandoned) {
        // The caller has given up, so the handle would leak if it were not closed here.
        if (err >= 0) snd_pcm_close(pcm);
        return;
      }
      pending->pcm = err >= 0 ? pcm : nullptr;
      pending->err = err;
      pending->done = true;
      pending->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // Negated to match ALSA's negative error codes.
    return std::unexpected(-e.code().value());
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->done_cv.wait_for(lock, limit, [&] { return pending->done; })) {
    pending->abandoned = true;
    return std::unexpected(-ETIMEDOUT);
  }
  if (pending->err < 0) return std::unexpected(pending->err);
  return pending->pcm;
}

}  // namespace rev
