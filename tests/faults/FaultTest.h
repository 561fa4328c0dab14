// The fixture of the crash, concurrency and fault tests: a fresh contact
// store of each kind (testsupport::StoreTest), the client program that works
// on it in a process of its own, and the checks made after each blow.
#pragma once

#include "ChildProcess.h"
#include "StoreTest.h"

#include <QList>
#include <QStringList>
#include <map>
#include <memory>

namespace faults {

// The contact list: name -> phone. The tests give every contact its own name.
using Contacts = std::map<QString, QString>;

class FaultTest : public testsupport::StoreTest {
 protected:
  // A client (faults_client) on this test's store.
  std::unique_ptr<ChildProcess> startClient(const QStringList& arguments, bool unprivileged = false);

  // The rows as the program reads them through Table1, {name, tel} each.
  QList<QStringList> programRows();
  // The contacts after checking the store from outside, once it has settled:
  // its integrity check passes, an independent reader sees the same rows as
  // the program, and no name is stored twice. Adds a test failure for each
  // problem.
  Contacts checkedContacts();

  // Lets the user `nobody` (see ChildOptions) reach the test's folder and
  // run the client; skips the test when this process cannot drop to it.
  void allowUnprivileged();

 private:
  QString clientCopy_;  // the client copied into the folder, for `nobody`
};

// One client step's answer, split at tabs: {"ok", ...} or {"error", class, message}.
QStringList step(ChildProcess& client, const QString& line);

}  // namespace faults
