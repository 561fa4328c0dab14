#include "dataset/BackgroundPriority.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <pthread.h>
#include <sched.h>
#endif

namespace dataset {

void markAsBackgroundWork() {
#ifdef Q_OS_LINUX
  // Without it a woken worker may take the waker's processor at once, and
  // the window's thread waits some milliseconds to be run again elsewhere.
  // A failure leaves the thread as it was, which is only slower.
  sched_param param{};
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
#endif
}

}  // namespace dataset
