// How a thread that works for the window's thread is scheduled.
#pragma once

namespace dataset {

// Marks the calling thread as background work: where the system can, a
// thread so marked that wakes up does not take the processor from the one
// that woke it (Linux: SCHED_BATCH), so the window's thread does not stall
// for milliseconds in handing a job over. Its share of the processor stays
// what it was. Elsewhere it does nothing.
void markAsBackgroundWork();

}  // namespace dataset
