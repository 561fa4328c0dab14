// A function run on a thread of a pool the process keeps.
//
// A table's background needs threads of its own for as long as it is open.
// Making a thread takes this system some hundred microseconds, which a
// table opened after another would pay again before its first count could
// start; the pool keeps a finished thread a while for the next one. The
// pool grows as needed: a function started never waits for another to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace dataset {

class PooledThread {
 public:
  PooledThread() = default;
  // Waits for the function to return, when one was started.
  ~PooledThread();
  PooledThread(const PooledThread&) = delete;
  PooledThread& operator=(const PooledThread&) = delete;

  // Runs `work` on a pooled thread; once per object.
  void start(std::function<void()> work);
  // Runs `work` on a pooled thread that nobody waits for: one that may
  // never return (a store whose file system hangs) keeps its thread.
  static void startDetached(std::function<void()> work);
  bool started() const { return state_ != nullptr; }
  // Blocks until the function started has returned.
  void join();
  // The same until `until` at most; false when it still runs then, and
  // the object must then live as long as it (its destructor would wait).
  bool joinUntil(std::chrono::steady_clock::time_point until);

 private:
  // Shared with the running function, which tells its end through it, so
  // that telling never touches an object that may already be gone.
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace dataset
