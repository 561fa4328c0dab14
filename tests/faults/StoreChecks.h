// Checks of a contact store made from outside the program: the store's own
// consistency check and an independent reader of its rows.
#pragma once

#include "dbengine/Alias.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace faults {

// The file that holds "tab1" of the alias, or an empty text for a server.
QString storeFile(const dbengine::Alias& alias);

// Waits until the store has finished whatever a killed client had begun: a
// server may still commit the transaction of a client that died after
// sending it. Throws std::runtime_error when it does not settle.
void settle(const dbengine::Alias& alias);

// What is wrong with the store of `alias`, or an empty text. For SQLite,
// PRAGMA integrity_check; for a .dbf table, the header's record count and
// lengths against the file's size. An append cut off by a crash or a full
// disk may leave at most one uncounted record behind the counted ones, which
// every reader ignores. A server store checks itself.
QString integrityProblem(const dbengine::Alias& alias);

// The rows of "tab1" as {name, tel}, read without the phone book's engine:
// the SQLite C library, python3-dbf, libpq. Throws std::runtime_error when
// the store cannot be read.
QList<QStringList> independentRows(const dbengine::Alias& alias);

}  // namespace faults
