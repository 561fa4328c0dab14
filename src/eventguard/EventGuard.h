// Carrying an exception from the program's own event handling out to the
// application object.
//
// The widget toolkit is built without exception support, so an exception
// must never unwind through its frames (their cleanups would be skipped).
// Code that the toolkit calls (a slot, a virtual event handler, a model
// method) therefore runs under guardEvent: an exception escaping it is kept
// here, the toolkit's frames return normally, and the application object
// raises it again as soon as delivery of the current event returns to it,
// where the central handler shows it.
//
// A library of its own, free of widgets, so that the grid and the
// application object both use it without depending on each other.
#pragma once

#include <exception>
#include <utility>

namespace eventguard {

// Keeps `error` until takeEventError(); a second error while one is kept is
// dropped, the first being what the user acted on.
void keepEventError(std::exception_ptr error);

// The kept error, which is no longer kept; null when there is none.
std::exception_ptr takeEventError();

// Runs `handler`; whatever it throws is kept for the application object.
// Returns false when it threw.
template <class Handler>
bool guardEvent(Handler&& handler) {
  try {
    std::forward<Handler>(handler)();
    return true;
  } catch (...) {
    keepEventError(std::current_exception());
    return false;
  }
}

}  // namespace eventguard
