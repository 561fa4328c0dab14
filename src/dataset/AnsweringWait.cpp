#include "dataset/AnsweringWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace dataset {

namespace {

// How often the event loop looks whether the wait is over: the other
// thread does not post its end, so that nothing of the waiting frame's
// need outlive it.
constexpr int kLookEveryMs = 5;

}  // namespace

void waitAnswering(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   const std::function<bool()>& done) {
  if (changed.wait_for(lock, kBlockingFor, done)) return;
  QCoreApplication* application = QCoreApplication::instance();
  if (!application || QThread::currentThread() != application->thread()) {
    changed.wait(lock, done);
    return;
  }
  QEventLoop loop;
  QTimer look;
  look.setInterval(kLookEveryMs);
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    const std::lock_guard relocked(*lock.mutex());
    if (done()) loop.quit();
  });
  look.start();
  lock.unlock();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  lock.lock();
  // The application quitting ends every loop of the thread, this one too,
  // before the wait is over: the rest of it blocks, since the caller's
  // frame must outlive what the other thread does with it.
  changed.wait(lock, done);
}

}  // namespace dataset
