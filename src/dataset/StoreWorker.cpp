#include "dataset/StoreWorker.h"

#include <QMetaObject>
#include <chrono>
#include <utility>

namespace dataset {

StoreWorker::StoreWorker(Opener open, QObject* receiver) : open_(std::move(open)), receiver_(receiver) {
  worker_ = std::thread([this] { work(); });
  interrupter_ = std::thread([this] { interrupter(); });
}

StoreWorker::~StoreWorker() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
    waiting_.reset();
    cancelRunningLocked();
  }
  wake_.notify_all();
  interrupt_.notify_all();
  worker_.join();
  interrupter_.join();
}

void StoreWorker::post(Job job, Failure failed, bool cancelRunning) {
  {
    const std::lock_guard lock(mutex_);
    if (cancelRunning) cancelRunningLocked();
    waiting_ = Task{std::move(job), std::move(failed), nextSerial_++};
  }
  wake_.notify_one();
}

void StoreWorker::cancel() {
  const std::lock_guard lock(mutex_);
  waiting_.reset();
  cancelRunningLocked();
}

void StoreWorker::cancelRunningLocked() {
  if (running_ == 0 || running_ <= cancelledUpTo_) return;
  cancelledUpTo_ = running_;
  interruptWanted_ = true;
  interrupt_.notify_one();
}

void StoreWorker::deliver(std::function<void()> action) {
  QMetaObject::invokeMethod(receiver_, std::move(action), Qt::QueuedConnection);
}

void StoreWorker::work() {
  // Interrupts sent before the previous task began: one sent later may land
  // in the next task instead of the one it was meant for (a server's cancel
  // travels on its own), which then is run once more.
  quint64 interruptsBeforePrevious = 0;
  for (;;) {
    Task task;
    quint64 interruptsBefore = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || waiting_; });
      if (stop_) break;
      task = std::move(*waiting_);
      waiting_.reset();
      running_ = task.serial;
      interruptsBefore = interruptsSent_;
    }
    std::function<void()> result;
    std::exception_ptr error;
    for (int attempt = 0; attempt < 2; ++attempt) {
      error = nullptr;
      try {
        if (!store_) {
          std::unique_ptr<dbengine::TableStore> opened = open_();
          const std::lock_guard storeLock(storeMutex_);
          store_ = std::move(opened);
        }
        result = task.job(*store_);
        break;
      } catch (...) {
        error = std::current_exception();
      }
      const std::lock_guard lock(mutex_);
      if (task.serial <= cancelledUpTo_ || interruptsSent_ == interruptsBeforePrevious) break;
      interruptsBeforePrevious = interruptsSent_;  // retry once
    }
    interruptsBeforePrevious = interruptsBefore;
    const std::lock_guard lock(mutex_);
    running_ = 0;
    interrupt_.notify_one();
    if (task.serial <= cancelledUpTo_) continue;
    if (error)
      deliver([failed = std::move(task.failed), error] { failed(error); });
    else if (result)
      deliver(std::move(result));
  }
  const std::lock_guard storeLock(storeMutex_);
  store_.reset();
}

// Interrupts the cancelled task again and again until it has ended: a store
// may miss an interrupt that comes just as the task begins its read.
void StoreWorker::interrupter() {
  std::unique_lock lock(mutex_);
  for (;;) {
    interrupt_.wait(lock, [this] { return stop_ || interruptWanted_; });
    if (!interruptWanted_) break;
    interruptWanted_ = false;
    const quint64 target = cancelledUpTo_;
    while (running_ == target) {
      ++interruptsSent_;
      lock.unlock();
      {
        const std::lock_guard storeLock(storeMutex_);
        if (store_) store_->interrupt();
      }
      lock.lock();
      interrupt_.wait_for(lock, std::chrono::milliseconds(20), [&] { return running_ != target; });
    }
  }
}

}  // namespace dataset
