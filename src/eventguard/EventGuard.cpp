#include "eventguard/EventGuard.h"

namespace eventguard {

namespace {
// Only the main thread handles events, so one slot serves.
std::exception_ptr kept;
}  // namespace

void keepEventError(std::exception_ptr error) {
  if (!kept) kept = std::move(error);
}

std::exception_ptr takeEventError() { return std::exchange(kept, nullptr); }

}  // namespace eventguard
