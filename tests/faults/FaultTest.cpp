/*
 * Starts the client program on the test's store and compares what the store holds through two
 * separate paths, the program's own table and a reader outside it. A check settles the store
 * first, then tests its integrity, then reads the rows both ways. An unprivileged client runs from
 * a copy in the test's folder, which allowUnprivileged() has to make before startClient() can pick
 * it.
 */
#include "FaultTest.h"

#include "StoreChecks.h"
#include "dataset/Table.h"

#include <QFile>
#include <stdexcept>

namespace faults {

namespace {

const QString kClient = QStringLiteral(FAULTS_CLIENT);

}  // namespace

std::unique_ptr<ChildProcess> FaultTest::startClient(const QStringList& arguments, bool unprivileged) {
  ChildOptions options;
  options.environment << QStringLiteral("DBENGINE_CONFIG=") + configPath();
  options.unprivileged = unprivileged;
  // `nobody` may be unable to read the leak checker's suppressions; the
  // client needs none.
  if (unprivileged) options.environment << QStringLiteral("LSAN_OPTIONS=");
  const QString program = unprivileged && !clientCopy_.isEmpty() ? clientCopy_ : kClient;
  return std::make_unique<ChildProcess>(program, arguments, options);
}

QList<QStringList> FaultTest::programRows() {
  QList<QStringList> rows;
  const auto table = openTable();
  const qint64 count = table->recordCount();
  for (qint64 row = 0; row < count; ++row)
    rows << QStringList{table->value(row, table->FieldByName("NAME").index()).toString(),
                        table->value(row, table->FieldByName("TEL").index()).toString()};
  return rows;
}

Contacts FaultTest::checkedContacts() {
  // Settling comes before both readings: a late commit landing between them would make them differ
  // though nothing is damaged.
  settle(alias());
  const QString problem = integrityProblem(alias());
  EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  const QList<QStringList> rows = programRows();
  try {
    EXPECT_EQ(independentRows(alias()), rows) << "an independent reader sees other rows than the program";
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  Contacts contacts;
  // emplace keeps the first phone of a repeated name: rows {A, 1} and {A, 2} give A -> 1 and one
  // failure.
  for (const QStringList& row : rows)
    EXPECT_TRUE(contacts.emplace(row.value(0), row.value(1)).second) << "stored twice: " << row.value(0).toStdString();
  return contacts;
}

void FaultTest::allowUnprivileged() {
  if (!canRunUnprivileged()) GTEST_SKIP() << "running as root without the right to become the user nobody";
  QFile::setPermissions(
      dir(), QFile::permissions(dir()) | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
  // The build tree may lie where `nobody` cannot enter (under /root): the
  // client is self-contained but for system libraries, so a copy serves.
  clientCopy_ = dir() + QStringLiteral("/faults_client");
  if (!QFile::exists(clientCopy_) && !QFile::copy(kClient, clientCopy_))
    throw std::runtime_error("cannot copy the client");
  QFile::setPermissions(clientCopy_, QFile::permissions(clientCopy_) | QFile::ExeOther | QFile::ReadOther);
}

// A client that gives no line within a minute yields the class "client", not "EngineError", so a
// test expecting a clear refusal fails on it.
QStringList step(ChildProcess& client, const QString& line) {
  client.writeLine(line);
  const std::optional<QString> answer = client.readLine(60000);
  if (!answer) return {"error", "client", "no answer to: " + line};
  return answer->split(u'\t');
}

}  // namespace faults
