// A thread that reads a store of its own for the window's thread.
//
// The worker owns one TableStore (one connection, one file handle), opened
// on its thread at the first job, and runs one job at a time; its thread
// starts with the first job too. Told to (closeStoreWhenIdle), it closes
// the store once no job has come for a while, and opens it again at the
// next: a server then holds no connection of an idle window's. A server
// that has no connection free (ServerFullError) is asked again, after
// growing pauses, for up to kRoomWait; a worker that had to wait so, or
// whose process met a full server lately (serverFullLately), closes its
// store as soon as its jobs are done, making room for the others. Jobs go in lanes (a count, the rows of a
// screen): a job posted while another of its lane waits replaces it, so
// only the newest request of each is served, and waiting jobs run in the
// order they were posted. A job may also cancel the one of its lane running
// now: the store is interrupted (TableStore::interrupt) from a second thread
// of the worker's, since interrupting may itself wait (PostgreSQL's cancel
// is a round trip), and the cancelled job's result or failure never
// arrives. That thread starts with the first cancel, which most workers
// never see: one thread fewer to wake as a table opens.
//
// A job is two halves: the work, run on the worker's thread with its store,
// and the continuation, run on the receiver's thread through its event loop
// with what the work returned (or the failure, with what it threw). The
// work runs beside the receiver's thread, so it captures values and never
// an object of that thread; the continuations may, as they run there.
//
// Threads: the worker is made, posted to, cancelled and destroyed on the
// receiver's thread (the window's). Deleting the receiver after the worker
// drops any continuation still queued there. The destructor cancels the
// running job and waits for both threads to end their work, when they
// started; stop() waits a while only, for a store that may never answer
// again (a share gone for good), and then tells nothing more to the
// receiver. The threads come from a pool the process keeps (see
// PooledThread).
#pragma once

#include "dataset/PooledThread.h"
#include "dataset/ThreadCheck.h"
#include "dbengine/TableStore.h"

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dataset {

class StoreWorker {
 public:
  using Opener = std::function<std::unique_ptr<dbengine::TableStore>()>;
  // Runs on the receiver's thread with what the work (or opening the store)
  // threw.
  using Failure = std::function<void(std::exception_ptr error)>;

  static constexpr int kLanes = 2;
  // How long a job waits for a server to have a connection free.
  static constexpr std::chrono::seconds kRoomWait{30};

  StoreWorker(Opener open, QObject* receiver);
  ~StoreWorker();
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  // Runs `work(store)` in `lane` (0 to kLanes - 1), in place of a job still
  // waiting there, then `then(result)` on the receiver's thread, or
  // `failed(error)` when the work throws. With `cancelRunning`, a job of
  // that lane running now is cancelled.
  template <class Work, class Then>
  void post(int lane, Work work, Then then, Failure failed, bool cancelRunning);
  // The same for work that nobody waits for: neither its end nor a failure
  // comes back.
  template <class Work>
  void post(int lane, Work work, bool cancelRunning);
  // The same for work that hands its result over in parts as it goes:
  // `work(store, handOver)` calls handOver(part) with each part but the
  // last, which it returns; each part goes to `onPart` on the receiver's
  // thread, in order, before `then` gets the last. A part handed over
  // arrives even when its job is cancelled later.
  template <class Work, class OnPart, class Then>
  void postInParts(int lane, Work work, OnPart onPart, Then then, Failure failed, bool cancelRunning);
  // Runs `work` in `lane` only when no job waits or runs: work that readies
  // the store for the jobs to come (opening it) must never take the place
  // of one. What it throws is dropped, and cancelling leaves it be.
  void postIfIdle(int lane, std::function<void(dbengine::TableStore& store)> work);
  // Drops the waiting job of `lane` and cancels its running one.
  void cancel(int lane);
  // The same for every lane.
  void cancel();
  // Cancels every job and ends the threads, waiting up to `wait` for them;
  // false when they still run then, the store not answering: the worker
  // then delivers nothing more, and must be left to them (never destroyed).
  bool stop(std::chrono::milliseconds wait);
  // Returns once `lane` has no job waiting or running, the thread
  // answering its window meanwhile (waitAnswering).
  void waitIdle(int lane);
  // Closes the store once no job has waited or run for `after`; set before
  // the first job.
  void closeStoreWhenIdle(std::chrono::milliseconds after);

 private:
  // The work; what it returns is the continuation (empty: none).
  using Job = std::function<std::function<void()>(dbengine::TableStore& store)>;

  struct Task {
    Job job;
    Failure failed;
    quint64 serial = 0;
    int lane = 0;
    bool readying = false;  // posted by postIfIdle()
  };

  // The receiver while the worker delivers to it; closed by stop(), so
  // that a part handed over by a job that outlived it goes nowhere.
  struct Gate {
    std::mutex mutex;
    QObject* receiver = nullptr;
    // Runs `action` on the receiver's thread through its event loop.
    void deliver(std::function<void()> action);
  };

  void postJob(int lane, Job job, Failure failed, bool cancelRunning);
  // Under mutex_: starts the worker's thread once.
  void startLocked();
  void work();
  void interrupter();
  // Under mutex_: cancels the running task, if any (of `lane`, if given).
  void cancelRunningLocked(std::optional<int> lane = std::nullopt);
  // On the worker's thread: opens the store for `task`, waiting for a full
  // server to have room; false when the task was cancelled meanwhile.
  bool openStore(const Task& task);
  // Under `lock` (of mutex_): waits for a job, closing the store when idle.
  void waitForWork(std::unique_lock<std::mutex>& lock);

  // Set at construction, read by every thread.
  const Opener open_;
  const std::shared_ptr<Gate> gate_;
  ThreadCheck owner_;     // the receiver's thread: posts, cancels, waits
  bool stopped_ = false;  // the receiver's thread only
  // Set before the first job, read by the worker's thread.
  std::optional<std::chrono::milliseconds> closeWhenIdle_;
  // The worker's thread only: an open had to wait for room.
  bool crowded_ = false;

  // Shared by the three threads, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;       // the worker: a task or stop
  std::condition_variable interrupt_;  // the interrupter: an interrupt or stop
  std::condition_variable idle_;       // waitIdle(): a job ended or was dropped
  std::optional<Task> waiting_[kLanes];
  quint64 nextSerial_ = 1;
  quint64 running_ = 0;  // the running task's serial; 0 when idle
  int runningLane_ = 0;
  bool runningReadies_ = false;
  quint64 cancelledUpTo_ = 0;  // tasks up to this serial are cancelled
  bool interruptWanted_ = false;
  // When the interrupter last interrupted the store.
  std::optional<std::chrono::steady_clock::time_point> lastInterrupt_;
  bool stop_ = false;

  // The worker's thread opens, uses and closes the store; the interrupter
  // interrupts it under storeMutex_, which keeps it alive meanwhile (the
  // worker sets and resets it under the same mutex).
  std::mutex storeMutex_;
  std::unique_ptr<dbengine::TableStore> store_;

  PooledThread worker_;
  PooledThread interrupter_;
};

template <class Work, class Then>
void StoreWorker::post(int lane, Work work, Then then, Failure failed, bool cancelRunning) {
  postJob(
      lane,
      [work = std::move(work), then = std::move(then)](dbengine::TableStore& store) -> std::function<void()> {
        // The work may run again (see work()): the continuation leaves only
        // once it has returned.
        auto result = work(store);
        return [then, result = std::move(result)]() mutable { then(std::move(result)); };
      },
      std::move(failed), cancelRunning);
}

template <class Work>
void StoreWorker::post(int lane, Work work, bool cancelRunning) {
  postJob(
      lane,
      [work = std::move(work)](dbengine::TableStore& store) -> std::function<void()> {
        work(store);
        return {};
      },
      [](std::exception_ptr) {}, cancelRunning);
}

template <class Work, class OnPart, class Then>
void StoreWorker::postInParts(int lane, Work work, OnPart onPart, Then then, Failure failed, bool cancelRunning) {
  post(
      lane,
      [work = std::move(work), onPart = std::move(onPart), gate = gate_](dbengine::TableStore& store) {
        return work(store, [&onPart, &gate](auto part) {
          gate->deliver([onPart, part = std::move(part)]() mutable { onPart(std::move(part)); });
        });
      },
      std::move(then), std::move(failed), cancelRunning);
}

}  // namespace dataset
