/*
 * Runs one blocking open on its own thread and hands the result over through a mutex-guarded slot
 * that both the thread and the object hold.
 */
#include "capture/background_open.h"

#include <mutex>
#include <utility>

#include "sync/named_thread.h"

namespace rev {

struct BackgroundOpen::Slot {
  std::mutex mutex;
  std::optional<OpenResult> result;  // guarded by mutex
};

BackgroundOpen::BackgroundOpen(InputLayer& layer, std::optional<std::string> name,
                               AudioSender sender)
    : slot_(std::make_shared<Slot>()) {
  auto opener = spawn_named("stt-open", [&layer, name = std::move(name),
                                        sender = std::move(sender), slot = slot_]() {
    OpenResult opened = layer.open_input(name, sender);
    {
      std::lock_guard lock(slot->mutex);
      slot->result.emplace(std::move(opened));
    }
    // Comes after the result is stored and the lock released, so a receiver that calls take() on
    // waking finds it.
    sender.wake();
  });
  if (opener) {
    thread_ = std::move(*opener);
  } else {
    // No thread was started, so nothing else can touch the slot and no lock is needed.
    slot_->result.emplace(std::unexpected(
        OpenError{stt::ErrorCode::kMicUnavailable, "open thread: " + opener.error().message()}));
  }
}

BackgroundOpen::~BackgroundOpen() {
  if (thread_.joinable()) thread_.join();
}

std::optional<OpenResult> BackgroundOpen::take() {
  std::lock_guard lock(slot_->mutex);
  return std::exchange(slot_->result, std::nullopt);
}

}  // namespace rev
