// What a start from the menu asks of the window already running for its
// phone book: to come forward, and to import the files it was given. It
// travels as one line of JSON.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace instance {

struct WindowRequest {
  QStringList files;        // absolute paths, in the order given
  QString startupId;        // the desktop's startup notification (X11), if any
  QString activationToken;  // the compositor's activation token (Wayland), if any

  // One line, ending in '\n'.
  QByteArray toLine() const;
  // The request `line` holds (with or without its '\n'); nothing for a
  // line that is not one.
  static std::optional<WindowRequest> fromLine(const QByteArray& line);

  bool operator==(const WindowRequest&) const = default;
};

}  // namespace instance
