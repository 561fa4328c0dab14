// A home folder of the test's own: HOME and the XDG base folders point into
// a fresh temporary folder while this lives, so that what Qt keeps for the
// user (the file dialog's history in QtProject.conf) and the folders a
// window offers stay out of the real user's home. Make it first in main(),
// before the application object.
#pragma once

#include <QByteArrayList>
#include <QString>
#include <QTemporaryDir>

class PrivateHome {
 public:
  PrivateHome();
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QByteArrayList previous_;
};
