// The silent abort: an exception that ends the current event's work without
// any message. The application object's handler ignores it.
#pragma once

#include <exception>

namespace app {

class SilentAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace app
