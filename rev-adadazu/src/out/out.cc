/*
 * Starts a detached writer thread and gives out handles that queue events for it. Copies of a
 * handle share one Sender, whose destructor closes the channel. The thread holds its own reference
 * to the channel, so the queue outlives the last handle until it is drained.
 */
#include "out/out.h"

#include <pthread.h>

#include <cstring>
#include <string>
#include <utility>

#include "out/event_channel.h"
#include "out/event_writer.h"
#include "out/fatal.h"

namespace rev {

// Shared by all copies of one Out; the last copy to go closes the channel.
class Out::Sender {
 public:
  explicit Sender(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {}
  // A copy's destructor would close the channel while other handles still send.
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { channel_->close_sending(); }

  EventChannel& channel() const { return *channel_; }

 private:
  std::shared_ptr<EventChannel> channel_;
};

namespace {

struct WriterStart {
  std::shared_ptr<EventChannel> channel;
  LineSink sink;
  WriterClock clock;
};

void* writer_main(void* arg) {
  // Takes ownership of the heap block, which keeps the channel, sink and clock alive for the whole
  // loop.
  std::unique_ptr<WriterStart> start(static_cast<WriterStart*>(arg));
  pthread_setname_np(pthread_self(), "stt-out");
  run_event_writer(*start->channel, start->sink, start->clock);
  return nullptr;
}

}  // namespace

Out::Out(std::shared_ptr<Sender> sender) : sender_(std::move(sender)) {}

Out Out::spawn() { return spawn(write_stdout_line_or_exit); }

Out Out::spawn(LineSink sink, WriterClock clock) {
  // The writer reads the clock as soon as it starts, and calling an empty std::function throws.
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  auto channel = std::make_shared<EventChannel>();
  auto start =
      std::make_unique<WriterStart>(WriterStart{channel, std::move(sink), std::move(clock)});

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, writer_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("spawn stdout writer: ") + std::strerror(rc));
  // Without this, both this function and writer_main() would delete the block.
  start.release();  // owned by the thread now
  return Out(std::make_shared<Sender>(std::move(channel)));
}

void Out::send(stt::Event event) const {
  if (sender_) sender_->channel().push(std::move(event));
}

bool Out::flush(std::chrono::milliseconds timeout) const {
  return !sender_ || sender_->channel().wait_done(timeout);
}

}  // namespace rev
