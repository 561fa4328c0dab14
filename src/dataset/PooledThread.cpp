#include "dataset/PooledThread.h"

#include <QThreadPool>
#include <limits>
#include <utility>

namespace dataset {

namespace {

QThreadPool& pool() {
  // Functions here run as long as their table is open: none may queue
  // behind another, so the pool has no bound worth reaching. Never
  // deleted: at exit a pool's destructor would wait for the functions of a
  // table still open, and the system ends idle threads itself.
  static QThreadPool* const threads = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(std::numeric_limits<int>::max());
    return p;
  }();
  return *threads;
}

}  // namespace

PooledThread::~PooledThread() { join(); }

void PooledThread::start(std::function<void()> work) {
  if (state_) return;
  state_ = std::make_shared<State>();
  pool().start([state = state_, work = std::move(work)] {
    work();
    {
      const std::lock_guard lock(state->mutex);
      state->done = true;
    }
    state->ended.notify_all();
  });
}

void PooledThread::startDetached(std::function<void()> work) { pool().start(std::move(work)); }

void PooledThread::join() {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [this] { return state_->done; });
}

bool PooledThread::joinUntil(std::chrono::steady_clock::time_point until) {
  if (!state_) return true;
  if (until == std::chrono::steady_clock::time_point::max()) {
    join();
    return true;
  }
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_until(lock, until, [this] { return state_->done; });
}

}  // namespace dataset
