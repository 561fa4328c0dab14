/*
 * Forks and executes a program with its standard input and output joined to this process by two
 * pipes, then exchanges UTF-8 lines with it. Output gathers in one buffer: the line reader takes
 * whole lines from it and polls the pipe for more only when it holds none. The exit status is
 * stored once the child is reaped, and it decides whether the child may still be signalled or
 * waited for.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QByteArray>
#include <QDateTime>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace faults {

namespace {

constexpr uid_t kNobody = 65534;

// The key compared includes its '=', so an added "HOME=/tmp" displaces "HOME=/root" but leaves
// "HOMEDIR=/x" alone.
std::vector<QByteArray> mergedEnvironment(const QStringList& additions) {
  std::vector<QByteArray> result;
  for (char** entry = environ; *entry; ++entry) {
    const QByteArray text(*entry);
    const QByteArray key = text.left(text.indexOf('=') + 1);
    bool replaced = false;
    for (const QString& added : additions)
      if (added.toUtf8().startsWith(key)) replaced = true;
    if (!replaced) result.push_back(text);
  }
  for (const QString& added : additions) result.push_back(added.toUtf8());
  return result;
}

// The user id goes last: once it is given up, the process may no longer change its groups.
bool dropToNobody() { return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0; }

// errno is read before the writes, which could change it. _exit skips the exit handlers and stdio
// buffers copied from the parent.
[[noreturn]] void failChild(const char* what) {
  const char* why = std::strerror(errno);
  (void)!write(STDERR_FILENO, what, std::strlen(what));
  (void)!write(STDERR_FILENO, why, std::strlen(why));
  (void)!write(STDERR_FILENO, "\n", 1);
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const QString& program, const QStringList& arguments, const ChildOptions& options) {
  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls follow.
  const QByteArray path = program.toLocal8Bit();
  std::vector<QByteArray> argumentBytes{path};
  for (const QString& argument : arguments) argumentBytes.push_back(argument.toUtf8());
  // These pointers reach into argumentBytes, which must stay alive and unchanged until execve.
  std::vector<char*> argv;
  for (QByteArray& a : argumentBytes) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<QByteArray> environmentBytes = mergedEnvironment(options.environment);
  std::vector<char*> envp;
  for (QByteArray& e : environmentBytes) envp.push_back(e.data());
  envp.push_back(nullptr);
  const bool drop = options.unprivileged && geteuid() == 0;
  // A child that died must fail the write to it, not end this process.
  std::signal(SIGPIPE, SIG_IGN);

  int toChild[2], fromChild[2];
  // Close-on-exec keeps the parent's pipe ends out of the program, which would otherwise hold its
  // own input open and never see it end. The dup2 copies don't inherit the flag.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    if (drop && !dropToNobody()) failChild("cannot become nobody: ");
    execve(argv[0], argv.data(), envp.data());
    failChild("cannot start the program: ");
  }
  close(toChild[0]);
  // While this process held a write end, reading the output would never report its end.
  close(fromChild[1]);
  input_ = toChild[1];
  output_ = fromChild[0];
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    kill();
    wait();
  }
  if (input_ >= 0) close(input_);
  if (output_ >= 0) close(output_);
}

void ChildProcess::writeLine(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(input_, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the child no longer reads its input");
    done += n;
  }
}

void ChildProcess::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

// Reads one chunk at most. False means a timeout or the end; only the latter sets ended_.
bool ChildProcess::fill(int timeoutMs) {
  if (ended_) return false;
  pollfd fd{output_, POLLIN, 0};
  const int ready = poll(&fd, 1, timeoutMs);
  if (ready <= 0) return false;
  char chunk[4096];
  const ssize_t n = read(output_, chunk, sizeof chunk);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  buffer_.append(chunk, n);
  return true;
}

std::optional<QString> ChildProcess::readLine(int timeoutMs) {
  const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + timeoutMs;
  for (;;) {
    // The buffer is searched before the deadline and ended_ are checked, so lines already received
    // are still returned after the child has gone.
    const qsizetype newline = buffer_.indexOf('\n');
    if (newline >= 0) {
      const QString line = QString::fromUtf8(buffer_.left(newline));
      buffer_.remove(0, newline + 1);
      return line;
    }
    const qint64 left = deadline - QDateTime::currentMSecsSinceEpoch();
    if (left <= 0 || ended_) return std::nullopt;
    fill(int(left));
  }
}

// The timeout applies to each line anew, not to the whole output.
QStringList ChildProcess::readToEnd(int timeoutMs, QString* partial) {
  QStringList lines;
  while (std::optional<QString> line = readLine(timeoutMs)) lines << *line;
  if (partial) *partial = QString::fromUtf8(buffer_);
  buffer_.clear();
  return lines;
}

void ChildProcess::kill() {
  // A reaped child's pid may already belong to another process.
  if (!status_) ::kill(pid_, SIGKILL);
}

int ChildProcess::wait() {
  if (status_) return *status_;
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL (9) gives 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return *status_;
}

bool canRunUnprivileged() {
  if (geteuid() != 0) return true;
  // Tried in a throwaway child, since this process could not become root again.
  const pid_t pid = fork();
  if (pid == 0) _exit(dropToNobody() ? 0 : 1);
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace faults
