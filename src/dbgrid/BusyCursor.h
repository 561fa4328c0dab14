// The busy cursor while a user's action waits for the store.
//
// A command that needs an answer of the store by its definition (the first
// row of a search before a delete, the count before moving to the last row)
// waits for that one answer on the window's thread; for as long as a
// BusyCursor lives, the mouse shows that the program is working. An action
// that needs no wait changes nothing that the user could see: the cursor is
// set back before the window system draws it.
#pragma once

#include <QCursor>
#include <QGuiApplication>

class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::BusyCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// The ordinary cursor again while a BusyCursor lives: for a question the
// action asks the user before it goes on.
class NormalCursor {
 public:
  NormalCursor() { QGuiApplication::setOverrideCursor(Qt::ArrowCursor); }
  ~NormalCursor() { QGuiApplication::restoreOverrideCursor(); }
  NormalCursor(const NormalCursor&) = delete;
  NormalCursor& operator=(const NormalCursor&) = delete;
};
