#include "Interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace admin {

namespace {

std::atomic<bool> caught{false};
int wakeUp[2] = {-1, -1};  // the handler writes into [1], waits poll [0]

void onInterrupt(int) {
  const int saved = errno;
  caught = true;
  if (wakeUp[1] >= 0) (void)!::write(wakeUp[1], "!", 1);
  errno = saved;
}

}  // namespace

void catchInterrupts() {
  if (wakeUp[0] < 0 && ::pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) wakeUp[0] = wakeUp[1] = -1;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a system call that the signal meets returns EINTR.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return caught; }

bool waitFor(int fd, short events, int timeoutMs) {
  for (;;) {
    if (caught) return false;
    pollfd fds[2] = {{fd, events, 0}, {wakeUp[0], POLLIN, 0}};
    // Without the pipe of its own (none could be made) the wait looks at
    // the flag ten times a second.
    const bool woken = wakeUp[0] >= 0;
    const int ready = ::poll(fds, woken ? 2 : 1, woken || (timeoutMs >= 0 && timeoutMs < 100) ? timeoutMs : 100);
    if (caught) return false;
    // Ready, hung up or failed: for the read or the write to tell.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    if (ready == 0 && timeoutMs >= 0) return true;
  }
}

}  // namespace admin
