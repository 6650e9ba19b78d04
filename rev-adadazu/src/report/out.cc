/*
 * Ties copyable handles to one detached writer thread through a shared channel sender.
 */
#include "report/out.h"

#include <string>
#include <utility>

#include "report/event_channel.h"
#include "report/event_writer.h"
#include "report/fatal.h"
#include "sync/named_thread.h"

namespace rev {

Out::Out(std::shared_ptr<const EventSender> sender) : sender_(std::move(sender)) {}

Out Out::spawn() { return spawn(write_stdout_line_or_exit); }

Out Out::spawn(LineSink sink, WriterClock clock) {
  // Calling an empty std::function throws, so the default is set before the clock moves to the
  // writer.
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  auto [sender, receiver] = make_event_channel();
  // The closure owns the receiver, sink and clock because the detached thread can outlive this
  // call.
  auto writer = spawn_named("stt-out", [events = std::move(receiver), sink = std::move(sink),
                                        clock = std::move(clock)]() mutable {
    run_event_writer(events, sink, clock);
  });
  if (!writer) fatal("spawn stdout writer: " + writer.error().message());
  writer->detach();
  // The last copy of the handle drops the sender, which closes the channel.
  return Out(std::make_shared<const EventSender>(std::move(sender)));
}

void Out::send(stt::Event event) const {
  if (sender_) sender_->push(std::move(event));
}

bool Out::flush(std::chrono::milliseconds timeout) const {
  // The null test comes first, so a handle without a writer never reaches wait_done.
  return !sender_ || sender_->wait_done(timeout);
}

}  // namespace rev
