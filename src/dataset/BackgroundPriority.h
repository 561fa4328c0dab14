// How a thread that works for the window's thread is scheduled.
#pragma once

namespace dataset {

// Marks the calling thread as waiting for work, or as working. Where the
// system can (Linux: SCHED_BATCH while waiting), a waiting thread that is
// woken with a job does not take the processor from the thread that posted
// it, so the window's thread does not stall for milliseconds in handing a
// job over; it runs once a processor is free. While working it is
// scheduled as any thread, so that a store's answer wakes it at once.
// Elsewhere it does nothing.
void setWaitingForWork(bool waiting);

}  // namespace dataset
