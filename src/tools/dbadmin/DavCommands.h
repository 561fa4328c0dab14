// dbadmin's commands for the CardDAV server: dav enable, disable, purge, passwd.
#pragma once

#include <QStringList>
#include <QTextStream>

namespace admin {

bool isDavCommand(const QString& command);
// Runs `args` (the command first); returns the exit status. Throws
// dbengine::DatabaseError for failures.
int runDavCommand(const QStringList& args);
void davUsage(QTextStream& stream);

}  // namespace admin
