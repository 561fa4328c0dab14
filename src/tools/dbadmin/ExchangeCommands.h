// dbadmin's commands that move contacts: import, export, copy, backup.
#pragma once

#include <QStringList>
#include <QTextStream>

namespace admin {

// Whether `command` is one of them.
bool isExchangeCommand(const QString& command);
// Runs `args` (the command first); returns the exit status. Throws
// dbengine::DatabaseError for failures, whose message says what is wrong.
int runExchangeCommand(const QStringList& args);
// Their lines of the usage text.
void exchangeUsage(QTextStream& stream);

}  // namespace admin
