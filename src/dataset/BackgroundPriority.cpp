#include "dataset/BackgroundPriority.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <pthread.h>
#include <sched.h>
#endif

namespace dataset {

void setWaitingForWork(bool waiting) {
#ifdef Q_OS_LINUX
  // A thread woken under the normal policy may take the waker's processor
  // at once, and the waker then waits some milliseconds to be run again
  // elsewhere. Under SCHED_BATCH it waits for a processor instead; but it
  // also answers its own wake-ups late (a server's reply), hence only while
  // waiting. A failure leaves the thread as it was, which is only slower.
  sched_param param{};
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), waiting ? SCHED_BATCH : SCHED_OTHER, &param);
#else
  Q_UNUSED(waiting);
#endif
}

}  // namespace dataset
