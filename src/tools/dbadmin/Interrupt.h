// Ctrl+C and SIGTERM for the commands that move contacts. The signal sets a
// flag that their progress looks at, and wakes every wait for a pipe, a FIFO
// or a terminal (the handler writes to a pipe of its own that the waits
// poll too), so that a command ends within a moment of it: a read from a
// quiet writer and a write into a full pipe included. Linux-only (poll,
// pipe2).
#pragma once

namespace admin {

// Installs the handlers; once, before the command's work.
void catchInterrupts();
// Whether SIGINT or SIGTERM has come.
bool interrupted();
// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or has hung up;
// false when an interrupt came first. `timeoutMs` -1 waits as long as it
// takes; on a timeout it returns true, and the caller tries again.
bool waitFor(int fd, short events, int timeoutMs = -1);

}  // namespace admin
