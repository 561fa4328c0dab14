/*
 * Runs posted tasks one at a time on a worker thread and hands their results to the receiver's
 * event loop. A post fills its lane's slot under mutex_; work() takes the waiting task with the
 * lowest serial, opens the store if there is none, runs the job and delivers through the gate.
 * Cancelling raises cancelledUpTo_, which silences the task, while interrupter() keeps
 * interrupting the store until running_ moves on. mutex_ and storeMutex_ are never held together,
 * so a slow interrupt or close does not block a post.
 */
#include "dataset/StoreWorker.h"

#include "dataset/AnsweringWait.h"
#include "dataset/BackgroundPriority.h"
#include "dataset/StoreOpener.h"
#include "dbengine/Error.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <utility>

namespace dataset {

StoreWorker::StoreWorker(Opener open, QObject* receiver) : open_(std::move(open)), gate_(std::make_shared<Gate>()) {
  gate_->receiver = receiver;
}

// The mutex is held while the action is queued, so once stop() has cleared the receiver under it,
// no later action can reach that object.
void StoreWorker::Gate::deliver(std::function<void()> action) {
  const std::lock_guard lock(mutex);
  if (receiver) QMetaObject::invokeMethod(receiver, std::move(action), Qt::QueuedConnection);
}

void StoreWorker::startLocked() {
  if (worker_.started()) return;
  worker_.start([this] { work(); });
}

StoreWorker::~StoreWorker() {
  owner_.check("StoreWorker::~StoreWorker");
  if (!stopped_) stop(std::chrono::milliseconds::max());
}

bool StoreWorker::stop(std::chrono::milliseconds wait) {
  owner_.check("StoreWorker::stop");
  stopped_ = true;
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
    // Unlike cancel(), this also drops a waiting task that only readies the store.
    for (std::optional<Task>& waiting : waiting_) waiting.reset();
    cancelRunningLocked();
  }
  wake_.notify_all();
  interrupt_.notify_all();
  idle_.notify_all();
  // Adding the longest duration to the present time would overflow, so an unlimited wait becomes
  // the latest time point instead.
  const auto until = wait == std::chrono::milliseconds::max() ? std::chrono::steady_clock::time_point::max()
                                                              : std::chrono::steady_clock::now() + wait;
  // Both threads share one deadline; if the worker misses it, the interrupter is not waited for.
  const bool ended = worker_.joinUntil(until) && interrupter_.joinUntil(until);
  if (!ended) {
    const std::lock_guard lock(gate_->mutex);
    gate_->receiver = nullptr;
  }
  return ended;
}

void StoreWorker::postJob(int lane, Job job, Failure failed, bool cancelRunning) {
  owner_.check("StoreWorker::post");
  {
    const std::lock_guard lock(mutex_);
    if (cancelRunning) cancelRunningLocked(lane);
    // A task still waiting in the lane is overwritten, and neither its continuation nor its
    // failure runs. The new serial is above cancelledUpTo_, so the cancel just made does not touch
    // this task.
    waiting_[lane] = Task{std::move(job), std::move(failed), nextSerial_++, lane};
    startLocked();
  }
  wake_.notify_all();
}

void StoreWorker::postIfIdle(int lane, std::function<void(dbengine::TableStore& store)> work) {
  owner_.check("StoreWorker::postIfIdle");
  {
    const std::lock_guard lock(mutex_);
    const bool waiting =
        std::any_of(std::begin(waiting_), std::end(waiting_), [](const auto& w) { return w.has_value(); });
    // Tested under the same lock that fills the slot, so the worker cannot take or finish a task
    // in between.
    if (running_ != 0 || waiting) return;
    Job job = [work = std::move(work)](dbengine::TableStore& store) -> std::function<void()> {
      work(store);
      return {};
    };
    waiting_[lane] = Task{std::move(job), [](std::exception_ptr) {}, nextSerial_++, lane, true};
    startLocked();
  }
  wake_.notify_one();
}

void StoreWorker::cancel(int lane) {
  owner_.check("StoreWorker::cancel");
  {
    const std::lock_guard lock(mutex_);
    if (waiting_[lane] && !waiting_[lane]->readying) waiting_[lane].reset();
    cancelRunningLocked(lane);
  }
  idle_.notify_all();
  wake_.notify_all();  // a job waiting for room ends
}

void StoreWorker::cancel() {
  owner_.check("StoreWorker::cancel");
  {
    const std::lock_guard lock(mutex_);
    for (std::optional<Task>& waiting : waiting_)
      if (waiting && !waiting->readying) waiting.reset();
    cancelRunningLocked();
  }
  idle_.notify_all();
  wake_.notify_all();
}

void StoreWorker::closeStoreWhenIdle(std::chrono::milliseconds after) {
  owner_.check("StoreWorker::closeStoreWhenIdle");
  const std::lock_guard lock(mutex_);
  closeWhenIdle_ = after;
}

void StoreWorker::waitIdle(int lane) {
  owner_.check("StoreWorker::waitIdle");
  std::unique_lock lock(mutex_);
  // work() holds mutex_ from clearing running_ until it has delivered, so when this returns the
  // continuation of a finished job is already queued, though it may not have run.
  waitAnswering(lock, idle_, [&] { return stop_ || (!waiting_[lane] && (running_ == 0 || runningLane_ != lane)); });
}

// Serials grow, so cancelling the running task cancels every task before it.
void StoreWorker::cancelRunningLocked(std::optional<int> lane) {
  if (running_ == 0 || running_ <= cancelledUpTo_ || runningReadies_ || (lane && *lane != runningLane_)) return;
  // Waiting tasks are spared: work() takes the lowest serial first, so theirs are greater. With 4
  // running and 5 waiting, the mark becomes 4 and 5 still runs.
  cancelledUpTo_ = running_;
  interruptWanted_ = true;
  interrupter_.start([this] { interrupter(); });
  interrupt_.notify_one();
}

// A server's cancel travels on its own and may land in a later task than
// the one it was meant for: a task that fails, not cancelled itself, soon
// after an interrupt is run again, twice at most.
constexpr auto kStrayInterruptWindow = std::chrono::seconds(1);
constexpr int kRunsAfterStrayInterrupts = 3;

// A server full now may have room a moment later, when another window's
// reader is done.
constexpr auto kFirstRoomPause = std::chrono::milliseconds(20);
constexpr auto kLongestRoomPause = std::chrono::milliseconds(500);

void StoreWorker::waitForWork(std::unique_lock<std::mutex>& lock) {
  const auto anyWaiting = [this] {
    return std::any_of(std::begin(waiting_), std::end(waiting_), [](const auto& w) { return w.has_value(); });
  };
  const auto woken = [&] { return stop_ || anyWaiting(); };
  if (store_ && closeWhenIdle_) {
    const bool crowded = crowded_ || serverFullLately();
    // With a wait of zero the condition is still tested once, so a crowded worker keeps its store
    // if a task is already there and closes it otherwise.
    if (wake_.wait_for(lock, crowded ? std::chrono::milliseconds(0) : *closeWhenIdle_, woken)) return;
    // Idle: the store closes, outside the lock (a server's goodbye).
    lock.unlock();
    std::unique_ptr<dbengine::TableStore> closing;
    {
      // Only the pointer is moved under storeMutex_; from then on the interrupter finds no store,
      // and the close itself holds up nobody.
      const std::lock_guard storeLock(storeMutex_);
      closing = std::move(store_);
    }
    closing.reset();
    lock.lock();
  }
  // The condition is tested before sleeping, so a task posted while the store was closing is not
  // missed.
  wake_.wait(lock, woken);
}

bool StoreWorker::openStore(const Task& task) {
  auto pause = kFirstRoomPause;
  const auto until = std::chrono::steady_clock::now() + kRoomWait;
  for (;;) {
    try {
      // Opens with no lock held, so the receiver's thread can post and cancel meanwhile.
      std::unique_ptr<dbengine::TableStore> opened = open_();
      const std::lock_guard storeLock(storeMutex_);
      store_ = std::move(opened);
      return true;
    } catch (const dbengine::ServerFullError&) {
      // A store readied for later jobs is opened again by the first of them.
      noteServerFull();
      if (task.readying || std::chrono::steady_clock::now() + pause > until) throw;
      // Never cleared again: from here on this worker, if told to close when idle, does so as soon
      // as no task waits.
      crowded_ = true;
    }
    std::unique_lock lock(mutex_);
    // A post to another lane also signals wake_, but only stop or this task's cancel ends the
    // pause early.
    const bool cancelled = wake_.wait_for(lock, pause, [&] { return stop_ || task.serial <= cancelledUpTo_; });
    if (cancelled) return false;
    pause = std::min(2 * pause, kLongestRoomPause);
  }
}

void StoreWorker::work() {
  for (;;) {
    setWaitingForWork(true);
    Task task;
    {
      std::unique_lock lock(mutex_);
      waitForWork(lock);
      if (stop_) break;
      std::optional<Task>* next = nullptr;
      for (std::optional<Task>& waiting : waiting_)
        if (waiting && (!next || waiting->serial < (*next)->serial)) next = &waiting;
      task = std::move(**next);
      next->reset();
      // Serials start at 1, which leaves 0 free to mean that nothing runs.
      running_ = task.serial;
      runningLane_ = task.lane;
      runningReadies_ = task.readying;
    }
    setWaitingForWork(false);
    std::function<void()> result;
    std::exception_ptr error;
    for (int attempt = 0; attempt < kRunsAfterStrayInterrupts; ++attempt) {
      // Clears the failure of an earlier attempt, so that a successful rerun is not reported as
      // failed.
      error = nullptr;
      try {
        if (!store_ && !openStore(task)) break;  // cancelled while waiting for room
        result = task.job(*store_);
        break;
      } catch (...) {
        error = std::current_exception();
      }
      const std::lock_guard lock(mutex_);
      const bool stray = lastInterrupt_ && std::chrono::steady_clock::now() - *lastInterrupt_ < kStrayInterruptWindow;
      // For example, task 4 is interrupted and task 5 fails 300 ms later: 5 is above the cancelled
      // mark and within the one-second window, so it runs again. A failure with no recent
      // interrupt is reported at once.
      if (task.serial <= cancelledUpTo_ || !stray) break;
    }
    const std::lock_guard lock(mutex_);
    // Ends the interrupter's loop for this task, which runs while running_ equals its target.
    running_ = 0;
    interrupt_.notify_one();
    idle_.notify_all();
    // Checked under the lock that cancelling takes, so a task cancelled before this point delivers
    // neither result nor failure, even if its work succeeded.
    if (task.serial <= cancelledUpTo_) continue;
    if (error)
      gate_->deliver([failed = std::move(task.failed), error] { failed(error); });
    else if (result)
      gate_->deliver(std::move(result));
  }
  const std::lock_guard storeLock(storeMutex_);
  store_.reset();
  setWaitingForWork(false);  // the pooled thread goes back as it came
}

// Interrupts the cancelled task again and again until it has ended: a store
// may miss an interrupt that comes just as the task begins its read.
void StoreWorker::interrupter() {
  std::unique_lock lock(mutex_);
  for (;;) {
    interrupt_.wait(lock, [this] { return stop_ || interruptWanted_; });
    // An interrupt still wanted is served before stopping, since stop() sets both flags and then
    // waits for the running job to end.
    if (!interruptWanted_) break;
    interruptWanted_ = false;
    const quint64 target = cancelledUpTo_;
    while (running_ == target) {
      // Noted before the call, so that a task failing during it counts as struck, and again after
      // it, because the call may be slow and the window should run from its end.
      lastInterrupt_ = std::chrono::steady_clock::now();
      lock.unlock();
      {
        // Keeps the worker from closing or replacing the store during the call.
        const std::lock_guard storeLock(storeMutex_);
        if (store_) store_->interrupt();
      }
      lock.lock();
      lastInterrupt_ = std::chrono::steady_clock::now();
      interrupt_.wait_for(lock, std::chrono::milliseconds(20), [&] { return running_ != target; });
    }
  }
}

}  // namespace dataset
