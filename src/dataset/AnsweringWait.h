// Waiting on the window's thread for what another thread does, with the
// window answering meanwhile.
//
// A wait shorter than kBlockingFor blocks, as a call made on the thread
// would. Past it, the thread runs its event loop without user input until
// the wait is over: it repaints, answers the window manager's ping, runs
// its timers and takes what other threads post, while keys and clicks wait
// (Qt keeps them, in the order they came) for the end of the wait. The
// mouse shows the busy cursor that whoever began the wait set. Off the
// application's thread, or without an application, it only blocks.
//
// What runs meanwhile may touch what the waiting code left half done: the
// table defers what it would change (see Table::Private::storeBusy()).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace dataset {

inline constexpr std::chrono::milliseconds kBlockingFor{20};

// Returns once `done()` holds, `done` being called under `lock` (held on
// entry and on return) and `changed` notified whenever it may have come to
// hold.
void waitAnswering(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   const std::function<bool()>& done);

}  // namespace dataset
