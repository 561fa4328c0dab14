#include "app/EventErrors.h"

namespace app {

namespace {
// Only the main thread handles events, so one slot serves.
std::exception_ptr kept;
}  // namespace

void KeepEventError(std::exception_ptr error) {
  if (!kept) kept = std::move(error);
}

std::exception_ptr TakeEventError() { return std::exchange(kept, nullptr); }

}  // namespace app
