// dbadmin's commands of the find: index (make or drop a table's find
// index) and find (print the matches of a query), and the line `aliases`
// gives each alias about its index.
#pragma once

#include "dbengine/Alias.h"

#include <QStringList>
#include <QTextStream>

namespace admin {

// Whether `command` is one of them.
bool isFindCommand(const QString& command);
// Runs `args` (the command first); returns the exit status. Throws
// dbengine::DatabaseError for failures, whose message says what is wrong.
int runFindCommand(const QStringList& args);
// Their lines of the usage text.
void findUsage(QTextStream& stream);
// What `alias`'s contact table has of a find index, in a few words:
// "find index: built (NAME, TEL)", "find index: none", or why it cannot be
// told. Never throws.
QString findIndexSummary(const dbengine::Alias& alias);

}  // namespace admin
