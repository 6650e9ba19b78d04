/*
 * Checks a value kept with its mutex and reached through read and write callbacks or a guard. An
 * exception that leaves a read callback or unwinds a guard breaks the cell, after which callbacks
 * are refused without being run.
 */
#include "sync/lock_cell.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace rev {
namespace {

TEST(LockCellTest, AFailingReaderBreaksTheCellAndABrokenCellRefusesAccess) {
  LockCell<std::string, std::shared_mutex> cell("first");
  std::string seen;
  EXPECT_TRUE(cell.read([&](const std::string& v) { seen = v; }));
  EXPECT_EQ(seen, "first");
  EXPECT_FALSE(cell.read([](const std::string&) { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(cell.broken());

  bool ran = false;
  EXPECT_FALSE(cell.read([&](const std::string&) { ran = true; }));
  EXPECT_FALSE(cell.write([&](std::string&) { ran = true; }));
  EXPECT_FALSE(ran);
  // A broken cell still hands out a guard, but with a null value pointer to check before use.
  EXPECT_EQ(cell.lock().value(), nullptr);
}

TEST(LockCellTest, AGuardLeftByAnExceptionBreaksTheCell) {
  LockCell<int> cell(1);
  try {
    // Declared inside the try block, the guard is destroyed during unwinding, before the handler
    // runs.
    auto guard = cell.lock();
    *guard.value() = 2;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(cell.broken());

  LockCell<int> marked(1);
  marked.mark_broken();
  EXPECT_FALSE(marked.write([](int& v) { v = 3; }));
}

// A waiter on a condition variable with the guard's lock sees a write made
// meanwhile, and the guard still holds the lock after the wait.
TEST(LockCellTest, AGuardWaitsOnAConditionVariableWithItsLock) {
  LockCell<int> cell(0);
  std::condition_variable changed;
  std::thread writer([&] {
    cell.write([](int& v) { v = 7; });
    changed.notify_all();
  });
  {
    auto guard = cell.lock();
    // The predicate is tested before the first wait, so a write and notify that came earlier are
    // not missed.
    changed.wait(guard.held(), [&] { return *guard.value() == 7; });
    EXPECT_TRUE(guard.held().owns_lock());
  }
  writer.join();
  EXPECT_FALSE(cell.broken());
}

}  // namespace
}  // namespace rev
