#include "instance/WindowChannel.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace instance {

namespace {

constexpr int kHandedDown = 3;  // the first descriptor of sd_listen_fds(3)
const QByteArray kName = QByteArrayLiteral("phonebook-window");
// A window still opening its table answers once it shows.
constexpr int kAnswerMs = 10000;
// A request is a line of a few file names; a peer that sends more, or
// sends nothing for this long, is not a start from the menu.
constexpr qsizetype kMaxRequest = 256 * 1024;
constexpr int kPeerMs = 10000;

// A file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A folder only this user may enter: a folder, not a link to one, of this
// user's, closed to everyone else.
bool isPrivateFolder(const QByteArray& path) {
  struct stat status {};
  return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR/phonebook, made when missing; empty where the user has
// no private runtime folder, and then no window is found or served.
QByteArray channelFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.startsWith('/') || !isPrivateFolder(runtime)) return {};
  const QByteArray folder = runtime + "/phonebook";
  if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return {};
  return isPrivateFolder(folder) ? folder : QByteArray();
}

bool addressFor(const QByteArray& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (size_t(path.size()) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
  return true;
}

bool peerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

Fd connected(const sockaddr_un& address) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Fd();
  return fd;
}

enum class Asked {
  Answered,  // the window took the request
  Absent,    // none listens (no socket, or a stale one)
  Dropped,   // one took the connection and went without answering: it ended while starting
  Silent,    // no answer in time, or a peer that is not this user's
};

Asked ask(const sockaddr_un& address, const QByteArray& line) {
  const Fd fd = connected(address);
  if (!fd) return Asked::Absent;
  if (!peerIsThisUser(fd.get())) return Asked::Silent;
  for (qsizetype sent = 0; sent < line.size();) {
    const ssize_t n = ::send(fd.get(), line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Asked::Dropped;
    sent += n;
  }
  QByteArray answer;
  const QDeadlineTimer deadline(kAnswerMs);
  while (!answer.contains('\n')) {
    pollfd readable{fd.get(), POLLIN, 0};
    const int ready = ::poll(&readable, 1, int(deadline.remainingTime()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Asked::Silent;
    char buffer[64];
    const ssize_t n = ready < 0 ? -1 : ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Asked::Dropped;
    answer.append(buffer, n);
  }
  return answer.startsWith("ok\n") ? Asked::Answered : Asked::Dropped;
}

// Binds the socket for this process, under the lock beside it, so that of
// two starts at one moment one binds and the other finds it bound.
enum class Bind { Bound, Listening, Failed };

Bind bindSocket(const QByteArray& path, const sockaddr_un& address, Fd& bound) {
  const QByteArray lockPath = path.chopped(int(sizeof(".socket") - 1)) + ".lock";
  const Fd lock(::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return Bind::Failed;
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return Bind::Failed;
  if (connected(address)) return Bind::Listening;  // bound by another start meanwhile
  // No one listens: a window that served it has ended.
  if (::unlink(path.constData()) != 0 && errno != ENOENT) return Bind::Failed;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 16) != 0)
    return Bind::Failed;
  bound = std::move(fd);
  return Bind::Bound;
}

// Leaves `fd` open across exec as descriptor 3 and names it in the
// environment for the process this one becomes.
bool handDown(Fd fd) {
  if (fd.get() != kHandedDown) {
    if (::dup2(fd.get(), kHandedDown) < 0) return false;  // dup2 leaves the copy open across exec
  } else if (::fcntl(kHandedDown, F_SETFD, 0) != 0) {
    return false;
  }
  ::setenv("LISTEN_FDS", "1", 1);
  ::setenv("LISTEN_PID", QByteArray::number(qint64(::getpid())).constData(), 1);
  ::setenv("LISTEN_FDNAMES", kName.constData(), 1);
  return true;
}

}  // namespace

Start raiseOrServe(const QString& key, const WindowRequest& request) {
  const QByteArray folder = channelFolder();
  if (folder.isEmpty() || key.isEmpty()) return Start::Alone;
  const QByteArray path = folder + "/window-" + key.toLatin1() + ".socket";
  sockaddr_un address;
  if (!addressFor(path, address)) return Start::Alone;
  const QByteArray line = request.toLine();
  for (int attempt = 0; attempt < 3; ++attempt) {
    switch (ask(address, line)) {
      case Asked::Answered:
        return Start::Raised;
      case Asked::Silent:
        return Start::Alone;
      case Asked::Dropped:
        continue;
      case Asked::Absent:
        break;
    }
    Fd bound;
    switch (bindSocket(path, address, bound)) {
      case Bind::Bound:
        return handDown(std::move(bound)) ? Start::Serve : Start::Alone;
      case Bind::Listening:
        continue;
      case Bind::Failed:
        return Start::Alone;
    }
  }
  return Start::Alone;
}

// --- The window's side --------------------------------------------------------

namespace {

// One start's connection: reads its line, answers, and hands the request
// on. Goes when done, or when the peer sends too much or too little.
class Peer : public QObject {
 public:
  Peer(int fd, WindowServer* server, std::function<void(const WindowRequest&)> take)
      : QObject(server), fd_(fd), notifier_(fd, QSocketNotifier::Read), take_(std::move(take)) {
    connect(&notifier_, &QSocketNotifier::activated, this, &Peer::read);
    QTimer::singleShot(kPeerMs, this, [this] { deleteLater(); });
  }

 private:
  void read() {
    for (;;) {
      char buffer[4096];
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return finish();
      line_.append(buffer, n);
      if (line_.size() > kMaxRequest) return finish();
      if (line_.contains('\n')) break;
    }
    if (!line_.contains('\n')) return;
    const std::optional<WindowRequest> request = WindowRequest::fromLine(line_.left(line_.indexOf('\n')));
    if (request) {
      ::send(fd_.get(), "ok\n", 3, MSG_NOSIGNAL);
      // From the event loop: taking it may open dialogs, which run one.
      QTimer::singleShot(0, parent(), [take = take_, request = *request] { take(request); });
    }
    finish();
  }
  void finish() {
    notifier_.setEnabled(false);
    deleteLater();
  }

  Fd fd_;
  QSocketNotifier notifier_;
  std::function<void(const WindowRequest&)> take_;
  QByteArray line_;
};

}  // namespace

class WindowServer::Private {
 public:
  int fd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
};

WindowServer::WindowServer(QObject* parent) : QObject(parent), d_(std::make_unique<Private>()) {
  const QByteArray pid = qgetenv("LISTEN_PID");
  bool ours = false;
  if (pid.toLongLong(&ours) != qint64(::getpid()) || !ours) return;
  const QByteArray fds = qgetenv("LISTEN_FDS"), names = qgetenv("LISTEN_FDNAMES");
  // Meant for this process alone: the programs it starts are not told.
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (fds.toInt() < 1 || names.split(':').value(0) != kName) return;
  struct stat status {};
  int listening = 0;
  socklen_t size = sizeof listening;
  if (::fstat(kHandedDown, &status) != 0 || !S_ISSOCK(status.st_mode) ||
      ::getsockopt(kHandedDown, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
    return;
  ::fcntl(kHandedDown, F_SETFD, FD_CLOEXEC);
  ::fcntl(kHandedDown, F_SETFL, ::fcntl(kHandedDown, F_GETFL) | O_NONBLOCK);
  d_->fd = kHandedDown;
}

WindowServer::~WindowServer() {
  d_->notifier.reset();
  // The socket's file stays: the next start finds no one listening there
  // and binds it anew.
  if (d_->fd >= 0) ::close(d_->fd);
}

bool WindowServer::serves() const { return d_->fd >= 0; }

void WindowServer::listen() {
  if (d_->fd < 0 || d_->notifier) return;
  d_->notifier = std::make_unique<QSocketNotifier>(d_->fd, QSocketNotifier::Read);
  const auto acceptAll = [this] {
    for (;;) {
      const int fd = ::accept4(d_->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0 && errno == EINTR) continue;
      if (fd < 0) return;
      if (!peerIsThisUser(fd)) {
        ::close(fd);
        continue;
      }
      QPointer<WindowServer> self(this);
      new Peer(fd, this, [self](const WindowRequest& request) {
        if (self) emit self->raiseRequested(request);
      });
    }
  };
  connect(d_->notifier.get(), &QSocketNotifier::activated, this, acceptAll);
}

}  // namespace instance
