// A thread that reads a store of its own for the window's thread.
//
// The worker owns one TableStore (one connection, one file handle), opened
// on its thread at the first job, and runs one job at a time; its thread
// starts with the first job too. Jobs go in lanes (a count, the rows of a
// screen): a job posted while another of its lane waits replaces it, so
// only the newest request of each is served, and waiting jobs run in the
// order they were posted. A job may also cancel the one of its lane running
// now: the store is interrupted (TableStore::interrupt) from a second thread
// of the worker's, since interrupting may itself wait (PostgreSQL's cancel
// is a round trip), and the cancelled job's result or failure never
// arrives. That thread starts with the first cancel, which most workers
// never see: one thread fewer to wake as a table opens.
//
// What a job returns, and a failure, are run on the receiver's thread
// through its event loop. Deleting the receiver after the worker drops any
// still queued there. The destructor cancels the running job and waits for
// both threads to end their work, when they started. The threads come from
// a pool the process keeps (see PooledThread).
#pragma once

#include "dataset/PooledThread.h"
#include "dbengine/TableStore.h"

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace dataset {

class StoreWorker {
 public:
  using Opener = std::function<std::unique_ptr<dbengine::TableStore>()>;
  // Runs on the worker's thread; returns what to do with the result on the
  // receiver's thread.
  using Job = std::function<std::function<void()>(dbengine::TableStore& store)>;
  // Runs on the receiver's thread with what the job (or opening the store)
  // threw.
  using Failure = std::function<void(std::exception_ptr error)>;

  static constexpr int kLanes = 2;

  StoreWorker(Opener open, QObject* receiver);
  ~StoreWorker();
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  // Runs `job` in `lane` (0 to kLanes - 1) in place of one still waiting
  // there; with `cancelRunning`, a job of that lane running now is cancelled.
  void post(int lane, Job job, Failure failed, bool cancelRunning);
  // Runs `job` in `lane` only when no job waits or runs: work that readies
  // the store for the jobs to come (opening it) must never take the place
  // of one. Its job returns nothing to run (an empty function); what it
  // throws is dropped, and cancelling leaves it be.
  void postIfIdle(int lane, Job job);
  // Drops the waiting job of `lane` and cancels its running one.
  void cancel(int lane);
  // The same for every lane.
  void cancel();
  // Blocks until `lane` has no job waiting or running.
  void waitIdle(int lane);
  // Runs `action` on the receiver's thread as a job's result is run: for a
  // job that hands its result over in parts as it goes. A part handed over
  // is run even when its job is cancelled later.
  void deliver(std::function<void()> action);

 private:
  struct Task {
    Job job;
    Failure failed;
    quint64 serial = 0;
    int lane = 0;
    bool readying = false;  // posted by postIfIdle()
  };

  // Under mutex_: starts the worker's thread once.
  void startLocked();
  void work();
  void interrupter();
  // Under mutex_: cancels the running task, if any (of `lane`, if given).
  void cancelRunningLocked(std::optional<int> lane = std::nullopt);

  Opener open_;
  QObject* receiver_;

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

  std::mutex storeMutex_;  // keeps the store alive while it is interrupted
  std::unique_ptr<dbengine::TableStore> store_;

  PooledThread worker_;
  PooledThread interrupter_;
};

}  // namespace dataset
