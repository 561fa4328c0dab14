// The channel between a start from the menu and the window already running
// for the same phone book, so that a second start raises that window rather
// than stacking another one on top of it. Windows started by hand take no
// part: they neither serve nor ask, and as many windows as one likes may
// show one store.
//
// On Linux it is a Unix socket in the user's private runtime folder
// ($XDG_RUNTIME_DIR/phonebook/window-KEY.socket, KEY the phone book's,
// PhoneBookKey.h): the launcher either reaches the window listening there,
// or binds the socket itself and hands the listening end down to the
// window it then executes, by the socket activation convention of
// sd_listen_fds(3) (file descriptor 3, LISTEN_FDS, LISTEN_PID,
// LISTEN_FDNAMES). Only peers of the same user are answered.
#pragma once

#include "instance/WindowRequest.h"

#include <QObject>
#include <QString>
#include <memory>

namespace instance {

// --- The launcher's side ------------------------------------------------------

enum class Start {
  Raised,  // the running window took the request: this start is done
  Serve,   // none runs: this process now holds the listening end for the window it executes next
  Alone,   // no channel here (no private runtime folder) or no answer: start a window that serves none
};

// For a start from the menu of the phone book `key`. Waits a few seconds
// at most for a window that is still starting to answer. Call before any
// thread is started, just before executing the window (Serve leaves the
// environment and file descriptor 3 set for it).
Start raiseOrServe(const QString& key, const WindowRequest& request);

// --- The window's side --------------------------------------------------------

// Owned by the window's thread.
class WindowServer : public QObject {
  Q_OBJECT

 public:
  // Takes over the listening end a launcher handed down to this process, if
  // any: from here on it is closed to the programs this one starts, and the
  // environment no longer names it. Nothing is answered until listen(); the
  // starts that come meanwhile wait.
  explicit WindowServer(QObject* parent = nullptr);
  ~WindowServer() override;

  // Whether a listening end was handed down.
  bool serves() const;
  // Answers the starts that wait and every later one: each request is
  // answered, then told by raiseRequested() from the event loop.
  void listen();

 Q_SIGNALS:
  void raiseRequested(const instance::WindowRequest& request);

 private:
  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace instance
