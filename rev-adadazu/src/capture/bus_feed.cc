/*
 * Converts each buffer to 16 kHz into a reused block, levels that block in place and pushes it to
 * the bus. A call to start must come before deliver or take_over, since both use the converter and
 * gain control it sets up.
 */
#include "capture/bus_feed.h"

#include <span>
#include <utility>

#include "capture/gain_log.h"
#include "capture/handover.h"

namespace rev {

namespace {

// Room reserved once for the 16 kHz block of one device buffer.
constexpr size_t kBlockReserve = 4096;

}  // namespace

void release_stream(OpenStream& stream, uint32_t id, AudioReceiver& queue) {
  // The stream goes first: while it lives, its callbacks could queue more entries behind the
  // discard.
  stream.stream.reset();
  queue.discard(id);
}

BusFeed::BusFeed(std::shared_ptr<AudioBus> bus) : bus_(std::move(bus)) {
  block_.reserve(kBlockReserve);
}

void BusFeed::start(OpenStream stream, ToSixteenK stage, uint32_t id) {
  current_ = std::move(stream);
  stage_ = std::move(stage);
  id_ = id;
  reset_gain();
  old_end_.reset();
}

void BusFeed::take_over(OpenStream stream, ToSixteenK stage, uint32_t id, AudioReceiver& queue) {
  block_.clear();
  stage_->drain(block_);
  // The drained tail still passes through the old stream's gain control, so this has to precede
  // reset_gain.
  if (!block_.empty()) push_block();
  release(queue);
  current_ = std::move(stream);
  stage_ = std::move(stage);
  id_ = id;
  reset_gain();
  old_end_ = delivered_at_;
}

void BusFeed::deliver(const AudioReceiver::Received& got) {
  std::span<const float> samples = got.samples;
  if (old_end_) {
    // The count skipped must not exceed the buffer's size, or subspan is undefined.
    samples = samples.subspan(
        heard_already(*old_end_, got.at, samples.size(), current_.sample_rate));
    old_end_.reset();
  }
  block_.clear();
  stage_->process(samples, block_);
  push_block();
  delivered_at_ = got.at;
}

void BusFeed::push_block() {
  agc_->process(block_);
  log_gain_if_changed(*agc_, last_db_);
  bus_->store_gain(agc_->gain());
  bus_->push(block_);
}

void BusFeed::reset_gain() {
  agc_.emplace(ToSixteenK::kOutputRate, audio::AgcConfig{});
  last_db_ = 0.0f;
}

}  // namespace rev
