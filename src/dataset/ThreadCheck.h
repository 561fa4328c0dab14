// A check that what is meant for one thread runs on it.
//
// A ThreadCheck remembers the thread it was made on, or the one that
// claim()s it later; check() stops the program, naming the entry point,
// when another thread calls it. Active in builds that run the tests
// (PHONEBOOK_THREAD_CHECKS); elsewhere check() does nothing.
#pragma once

#include <atomic>
#include <thread>

namespace dataset {

class ThreadCheck {
 public:
  ThreadCheck() : owner_(std::this_thread::get_id()) {}

  // The calling thread owns it from now on.
  void claim() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  // `where` names the caller in the message.
  void check(const char* where) const;

 private:
  std::atomic<std::thread::id> owner_;
};

}  // namespace dataset
