#include "capture/background_open.h"

#include <pthread.h>

#include <mutex>
#include <system_error>
#include <utility>

namespace rev {

struct BackgroundOpen::Slot {
  std::mutex mutex;
  std::optional<std::expected<OpenStream, std::string>> result;  // guarded by mutex
};

BackgroundOpen::BackgroundOpen(InputLayer& layer, std::optional<std::string> name,
                               AudioSender sender)
    : slot_(std::make_shared<Slot>()) {
  try {
    thread_ = std::thread([&layer, name = std::move(name), sender = std::move(sender),
                           slot = slot_]() {
      pthread_setname_np(pthread_self(), "stt-open");
      std::expected<OpenStream, std::string> opened = layer.open_input(name, sender);
      {
        std::lock_guard lock(slot->mutex);
        slot->result.emplace(std::move(opened));
      }
      sender.wake();
    });
  } catch (const std::system_error& e) {
    slot_->result.emplace(std::unexpected(std::string("open thread: ") + e.what()));
  }
}

BackgroundOpen::~BackgroundOpen() {
  if (thread_.joinable()) thread_.join();
}

std::optional<std::expected<OpenStream, std::string>> BackgroundOpen::take() {
  std::lock_guard lock(slot_->mutex);
  return std::exchange(slot_->result, std::nullopt);
}

}  // namespace rev
