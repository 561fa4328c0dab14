// Pooled threads: every function started runs at once, however many run
// already (a table's background loops run for as long as it is open), and
// join() returns once the function has.
#include "dataset/PooledThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(PooledThreadTest, FunctionsRunSideBySideBeyondTheProcessorsAndAreJoined) {
  // More functions than processors, each held until all have started: a
  // pool that queued any of them would hold them all.
  const int count = int(std::max(4u, std::thread::hardware_concurrency())) * 2;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  std::atomic<int> ended = 0;
  std::vector<std::unique_ptr<dataset::PooledThread>> threads;
  for (int i = 0; i < count; ++i) {
    threads.push_back(std::make_unique<dataset::PooledThread>());
    threads.back()->start([&] {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      const bool all = changed.wait_for(lock, std::chrono::seconds(20), [&] { return started == count; });
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(all ? 20 : 0));
      ++ended;
    });
  }
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return started == count; }))
        << started << " of " << count << " started";
  }
  threads.front()->join();
  EXPECT_GE(ended.load(), 1);
  threads.clear();  // each destructor joins its function
  EXPECT_EQ(ended.load(), count);

  // The threads come back for the next functions.
  dataset::PooledThread again;
  std::atomic<bool> ran = false;
  again.start([&] { ran = true; });
  again.join();
  EXPECT_TRUE(ran);
}

}  // namespace
