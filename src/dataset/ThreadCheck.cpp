/*
 * Compares the calling thread's id with the stored owner and ends in qFatal when they differ.
 */
#include "dataset/ThreadCheck.h"

#include <QtGlobal>

namespace dataset {

void ThreadCheck::check(const char* where) const {
#ifdef PHONEBOOK_THREAD_CHECKS
  // Relaxed order is enough: only the id is compared, no other data is published through it.
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id())
    qFatal("%s: called on a thread that does not own it", where);
#else
  Q_UNUSED(where);
#endif
}

}  // namespace dataset
