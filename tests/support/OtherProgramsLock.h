// Another program holding a store's write lock: a child process (python3
// on an SQLite or .dbf file, psql on a PostgreSQL table) takes it as such
// a program would and keeps it until it is killed, or for kHoldMs at most,
// so that a test whose own thread is stuck still ends.
#pragma once

#include "StoreKinds.h"
#include "dbengine/Alias.h"

#include <QProcess>
#include <QString>

namespace testsupport {

class OtherProgramsLock {
 public:
  static constexpr int kHoldMs = 8000;

  // Takes the lock on table "tab1" of `alias`, a store of `kind`, and
  // returns once it is held; held() says whether it could be.
  OtherProgramsLock(const StoreKind& kind, const dbengine::Alias& alias);
  ~OtherProgramsLock();
  OtherProgramsLock(const OtherProgramsLock&) = delete;
  OtherProgramsLock& operator=(const OtherProgramsLock&) = delete;

  bool held() const { return held_; }
  // What the child said when it could not take the lock.
  QString failure() const { return failure_; }
  // Kills the child, which lets the lock go.
  void letGo();

 private:
  QProcess process_;
  bool held_ = false;
  QString failure_;
};

}  // namespace testsupport
