// A program the fault tests start, talk to line by line over its standard
// input and output, and kill at will. POSIX only: the tests need SIGKILL,
// file-size limits and an unprivileged user, which have no portable form.
#pragma once

#include <sys/types.h>
#include <QString>
#include <QStringList>
#include <optional>

namespace faults {

struct ChildOptions {
  // "KEY=value" entries added to (or replacing in) this process's environment.
  QStringList environment;
  // Run as the user `nobody` when this process is root, so that file modes
  // bind it; a normal user is bound by them already and runs as itself.
  bool unprivileged = false;
};

class ChildProcess {
 public:
  ChildProcess(const QString& program, const QStringList& arguments, const ChildOptions& options = {});
  // Kills the child with SIGKILL when it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  void writeLine(const QString& line);
  void closeInput();

  // The next whole line of output (without its newline), or nothing at the
  // end of the output or when `timeoutMs` passes first.
  std::optional<QString> readLine(int timeoutMs);
  // Every line until the output ends; a last line without its newline is
  // kept apart in `partial` (a write cut off by a kill).
  QStringList readToEnd(int timeoutMs, QString* partial = nullptr);

  void kill();
  // The exit status, or 128 + the signal that ended it.
  int wait();

 private:
  bool fill(int timeoutMs);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  QByteArray buffer_;
  bool ended_ = false;
  std::optional<int> status_;
};

// Whether ChildOptions::unprivileged can take effect here: false when this
// process is root and cannot become `nobody`.
bool canRunUnprivileged();

// Sleeps for `ms` milliseconds.
void sleepMs(int ms);

}  // namespace faults
