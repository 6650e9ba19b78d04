// Opening an input stream on a thread of its own.
#ifndef REV_CAPTURE_BACKGROUND_OPEN_H_
#define REV_CAPTURE_BACKGROUND_OPEN_H_

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/audio_queue.h"
#include "capture/input_layer.h"
#include "capture/input_stream.h"

namespace rev {

// Opens an input stream on a thread of its own ("stt-open"), so that the
// capture thread goes on with the stream it has while a slow device opens.
class BackgroundOpen {
 public:
  // Starts opening `name` (or the default device) on `layer` with `sender`,
  // which the stream's callbacks keep; once the open has returned, the
  // sender's wake() ends the receiver's wait. The layer must outlive this.
  BackgroundOpen(InputLayer& layer, std::optional<std::string> name, AudioSender sender);

  // Waits for the open to return; a stream that was not taken is released.
  ~BackgroundOpen();
  BackgroundOpen(const BackgroundOpen&) = delete;
  BackgroundOpen& operator=(const BackgroundOpen&) = delete;

  // The open's result once it has returned (once); nothing before. When the
  // thread cannot be started the result is the error "open thread: {}".
  std::optional<OpenResult> take();

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
  std::thread thread_;
};

}  // namespace rev

#endif  // REV_CAPTURE_BACKGROUND_OPEN_H_
