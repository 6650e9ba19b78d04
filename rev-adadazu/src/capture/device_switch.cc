/*
 * Runs one device switch as a state that exists only from start() until the hand-over or the
 * giving up. Each step() notes failures, routes at most one queue entry by its stream id, to the
 * feed or to the buffers kept for later, and lets advance() decide. Both endings empty state_, so
 * no reference into it may be used after them.
 */
#include "capture/device_switch.h"

#include <expected>

#include "capture/handover.h"
#include "report/log.h"

namespace rev {

namespace {

std::string device_words(const std::optional<std::string>& name) {
  return name ? quoted(*name) : std::string("the default device");
}

}  // namespace

DeviceSwitch::DeviceSwitch(InputLayer& layer, std::pair<AudioSender, AudioReceiver>& queue,
                           BusFeed& feed, CaptureEventSender& events,
                           std::chrono::milliseconds handover_wait)
    : layer_(layer), queue_(queue), feed_(feed), events_(events), handover_wait_(handover_wait) {}

void DeviceSwitch::start(std::optional<std::string> device, uint32_t id) {
  State& s = state_.emplace();
  s.device = std::move(device);
  s.id = id;
  s.opening.emplace(layer_, s.device, queue_.first.for_stream(id));
}

DeviceSwitch::Outcome DeviceSwitch::step(std::chrono::milliseconds wait) {
  State& s = *state_;
  if (receiver().take_failure(feed_.stream_id())) s.current_failed = true;
  if (receiver().take_failure(s.id)) s.failed = true;
  // A wait that brings no entry still goes on to advance(), so the open's result and the handover
  // wait are looked at even when both streams are quiet.
  route(receiver().receive(wait));
  return advance();
}

void DeviceSwitch::route(Received got) {
  if (got.status != AudioReceiver::Status::kEntry) return;
  State& s = *state_;
  // An empty entry is a stream's failure signal, queued behind its last
  // buffer. Anything of neither stream is left over from one released.
  if (got.stream == feed_.stream_id()) {
    if (got.samples.empty()) {
      s.current_failed = true;
    } else {
      feed_.deliver(got);
    }
  } else if (got.stream == s.id) {
    if (got.samples.empty()) {
      s.failed = true;
    } else if (!s.early.empty() || !is_digital_silence(got.samples)) {
      // Once one buffer is kept, later all-zero ones are kept too, so no hole is cut into the new
      // stream's audio.
      s.early.push_back(std::move(got));
    }
  }
}

// Collects the open, hands over once the new stream delivers sound (or has
// been open for the handover wait without it), gives up when it failed.
DeviceSwitch::Outcome DeviceSwitch::advance() {
  State& s = *state_;
  if (s.opening) {
    std::optional<OpenResult> result = s.opening->take();
    if (!result) return Outcome::kGoingOn;
    // An empty s.opening marks the open as done: later steps skip this block and go straight to
    // the checks below.
    s.opening.reset();
    if (!*result) return give_up(result->error().message);
    std::expected<ToSixteenK, std::string> stage = ToSixteenK::create((*result)->sample_rate);
    if (!stage) {
      // The stream has not reached s.next yet, so give_up() would not release it.
      release_stream(**result, s.id, receiver());
      return give_up("resampler: " + stage.error());
    }
    s.next = std::move(**result);
    s.next_stage = std::move(*stage);
    s.opened_at = Clock::now();
  }
  // Tested before the hand-over, so a new stream that failed is dropped even if buffers of it were
  // kept.
  if (s.failed) return give_up("the stream failed before it delivered");
  // With a wait of 1000 ms and nothing kept, a step 400 ms after the open goes on, and one at 1000
  // ms hands over.
  if (s.early.empty() && Clock::now() - s.opened_at < handover_wait_) return Outcome::kGoingOn;
  return hand_over();
}

DeviceSwitch::Outcome DeviceSwitch::hand_over() {
  State& s = *state_;
  OpenStream next = std::move(*s.next);
  ToSixteenK next_stage = std::move(*s.next_stage);
  const uint32_t id = s.id;
  const std::vector<Received> early = std::move(s.early);
  // All that is still needed was moved out above, since s dangles from here on.
  state_.reset();
  feed_.take_over(std::move(next), std::move(next_stage), id, receiver());
  events_.send(CaptureReopened{feed_.device_name()});
  for (const Received& got : early) feed_.deliver(got);
  return Outcome::kHandedOver;
}

DeviceSwitch::Outcome DeviceSwitch::give_up(const std::string& reason) {
  State& s = *state_;
  logf("switch to {} failed: {}; closing {} first", device_words(s.device), reason,
       quoted(feed_.device_name()));
  if (s.next) release_stream(*s.next, s.id, receiver());
  receiver().discard(s.id);
  // Copied before the reset destroys it; it decides which outcome the capture thread gets.
  const bool current_failed = s.current_failed;
  state_.reset();
  return current_failed ? Outcome::kGaveUpCurrentFailed : Outcome::kGaveUp;
}

}  // namespace rev
