#include "ring/audio_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <new>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rev {
namespace {

// A block of the timeline whose sample values are their positions.
std::vector<float> block_at(uint64_t position, size_t n) {
  std::vector<float> block(n);
  std::iota(block.begin(), block.end(), static_cast<float>(position));
  return block;
}

TEST(AudioBus, FreshSessionBus) {
  auto bus = AudioBus::create(AudioBus::kSessionSeconds);
  EXPECT_EQ(bus->head(), 0u);
  EXPECT_EQ(bus->gain(), 1.0f);
  auto guard = bus->lock();
  ASSERT_NE(guard.ring(), nullptr);
  EXPECT_EQ(guard.ring()->capacity(), 640000u);
  auto slice = guard.ring()->slice(0, 1600);
  ASSERT_TRUE(slice.has_value());
  EXPECT_TRUE(slice->empty());
}

TEST(AudioBus, OneGuardGivesOneConsistentView) {
  auto bus = AudioBus::create(1);
  for (uint64_t p = 0; p < 20000; p += 1600) bus->push(block_at(p, 1600));
  EXPECT_EQ(bus->head(), 20800u);

  auto guard = bus->lock();
  const Ring* ring = guard.ring();
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->written(), 20800u);
  EXPECT_EQ(ring->oldest(), 4800u);
  EXPECT_EQ(ring->slice(20000, 20800).value(), block_at(20000, 800));
  EXPECT_EQ(ring->slice(4800, 6400).value(), block_at(4800, 1600));
  EXPECT_EQ(ring->slice(4799, 6400).error().oldest, 4800u);
}

TEST(AudioBus, GainCell) {
  auto bus = AudioBus::create(1);
  bus->store_gain(0.25f);
  EXPECT_EQ(bus->gain(), 0.25f);
  bus->store_gain(-0.0f);
  EXPECT_TRUE(std::signbit(bus->gain()));
  bus->store_gain(8.0f);
  bus->mark_broken();  // the cell lives outside the lock
  EXPECT_EQ(bus->gain(), 8.0f);
  bus->store_gain(2.0f);
  EXPECT_EQ(bus->gain(), 2.0f);
}

void expect_broken(AudioBus& bus) {
  EXPECT_TRUE(bus.broken());
  EXPECT_EQ(bus.head(), 0u);
  bus.push(block_at(0, 1600));  // dropped, silently
  EXPECT_EQ(bus.head(), 0u);
  EXPECT_EQ(bus.lock().ring(), nullptr);
}

TEST(AudioBus, HolderFailingUnderTheLockBreaksTheBus) {
  auto bus = AudioBus::create(1);
  bus->push(block_at(0, 3200));
  try {
    auto guard = bus->lock();
    (void)guard.ring()->slice(0, 1600);
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  expect_broken(*bus);
}

TEST(AudioBus, MarkBrokenActsLikeAFailedHolder) {
  auto bus = AudioBus::create(1);
  bus->push(block_at(0, 1600));
  bus->mark_broken();
  expect_broken(*bus);
}

// Takes the lock from a destructor, which may run while an exception unwinds.
struct ReadsOnExit {
  AudioBus& bus;
  uint64_t* seen;
  ~ReadsOnExit() {
    auto guard = bus.lock();
    *seen = guard.ring() ? guard.ring()->written() : 0;
  }
};

TEST(AudioBus, OnlyTheFailingHolderBreaksTheBus) {
  auto bus = AudioBus::create(1);
  bus->push(block_at(0, 1600));
  { auto guard = bus->lock(); }
  EXPECT_FALSE(bus->broken());

  // A guard taken and released normally during unwinding does not count.
  uint64_t seen = 0;
  try {
    ReadsOnExit reader{*bus, &seen};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(seen, 1600u);
  EXPECT_FALSE(bus->broken());

  // Nor does an exception thrown and caught while the guard is held.
  {
    auto guard = bus->lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(bus->broken());
  EXPECT_EQ(bus->head(), 1600u);
}

TEST(AudioBus, ReaderSeesWholePushesWhileWriterRuns) {
  constexpr size_t kBlock = 1600;
  constexpr uint64_t kBlocks = 400;  // 640000 samples through a 16000-sample bus
  auto bus = AudioBus::create(1);
  std::atomic<bool> reading{false};
  std::atomic<bool> done{false};

  // Paced like a device, so that reads fall between the pushes.
  std::thread writer([&] {
    while (!reading) std::this_thread::yield();
    for (uint64_t i = 0; i < kBlocks; ++i) {
      bus->store_gain(static_cast<float>(i + 1));  // rises from the initial 1.0
      bus->push(block_at(i * kBlock, kBlock));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    done = true;
  });
  reading = true;

  // Each check holds the lock for two copies; the pause after it leaves the
  // writer its turn (a reader looping on the lock starves it under
  // ThreadSanitizer). Checks still land between and during pushes.
  uint64_t last_head = 0;
  float last_gain = 0.0f;
  int checks = 0;
  while (!done || checks == 0) {
    const float gain = bus->gain();
    EXPECT_GE(gain, last_gain);
    last_gain = gain;
    {
      auto guard = bus->lock();
      const Ring* ring = guard.ring();
      ASSERT_NE(ring, nullptr);
      const uint64_t head = ring->written();
      const uint64_t oldest = ring->oldest();
      EXPECT_GE(head, last_head);
      EXPECT_EQ(head % kBlock, 0u);
      EXPECT_EQ(head - oldest, std::min<uint64_t>(head, 16000));
      last_head = head;
      if (head != 0) {
        // The newest frame and the whole window, from the same head.
        const uint64_t frame_from = head - std::min<uint64_t>(head, kBlock);
        auto frame = ring->slice(frame_from, head);
        auto window = ring->slice(oldest, head);
        ASSERT_TRUE(frame.has_value() && window.has_value());
        EXPECT_EQ(*frame, block_at(frame_from, head - frame_from));
        ASSERT_EQ(window->size(), head - oldest);
        EXPECT_EQ(window->front(), static_cast<float>(oldest));
        EXPECT_EQ(window->back(), static_cast<float>(head - 1));
        ++checks;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  writer.join();
  EXPECT_EQ(bus->head(), kBlocks * kBlock);
  EXPECT_GT(checks, 0);
}

TEST(AudioBusDeathTest, ZeroLengthAborts) {
  EXPECT_DEATH(AudioBus::create(0), "ring capacity must be greater than 0");
}

}  // namespace
}  // namespace rev
