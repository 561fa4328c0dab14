// The silent abort: an exception that ends the current event's work without
// any message. The application object's handler ignores it.
#pragma once

#include <exception>

class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// Throws EAbort.
[[noreturn]] inline void Abort() { throw EAbort(); }
