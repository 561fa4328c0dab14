// dbadmin's standard output and error as text streams, one of each for
// every command, so that what the commands write comes out in order.
#pragma once

#include <QTextStream>
#include <cstdio>

namespace admin {

inline QTextStream& out() {
  static QTextStream stream(stdout);
  return stream;
}

inline QTextStream& err() {
  static QTextStream stream(stderr);
  return stream;
}

}  // namespace admin
