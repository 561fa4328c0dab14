/*
 * Carries out the "dav" commands of dbadmin: preparing a table for phonebook-dav, undoing that,
 * purging old deletions and keeping the password file. runDavCommand picks the branch by the verb
 * and the number of words, and what fits no branch ends in the throw at its end. Tables are left
 * to the engine, while passwords go from standard input through readPassword to the functions of
 * PasswordFile.h. Results are told on standard output, and mistakes leave as exceptions for the
 * caller to report.
 */
#include "DavCommands.h"

#include "Console.h"

#include "dbengine/Engine.h"
#include "dbengine/Error.h"
#include "phonebook/ContactTable.h"
#include "servers/dav/PasswordFile.h"

#include <termios.h>
#include <unistd.h>
#include <cstdio>

using dbengine::DatabaseError;
using dbengine::Engine;

namespace admin {

namespace {

// One line of standard input, without its line end; not echoed when typed
// at a terminal.
QByteArray readPassword() {
  // The prompt and the echo switch are for a person typing; from a pipe or a file the line is just
  // read.
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (terminal) {
    err() << "Password: " << Qt::flush;
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  QByteArray line;
  // `c` is an int so that EOF stays distinct from the byte 0xFF. The end of input ends the line as
  // '\n' does.
  for (int c; (c = std::getchar()) != EOF && c != '\n';) {
    if (line.size() >= 4096) break;
    line += char(c);
  }
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The Enter that ended the line was not echoed, so the cursor is still behind the prompt.
    err() << "\n" << Qt::flush;
  }
  // A line piped from a file with CRLF ends would otherwise make '\r' part of the password.
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

// Finds the password file of an alias, or throws with a hint on what to do instead: for PostgreSQL
// the login is set on the server, and elsewhere a missing dav_users line has to be added.
QString usersFile(const Engine& engine, const QString& aliasName) {
  const dbengine::Alias alias = engine.alias(aliasName);
  if (alias.driver.compare(QLatin1String("postgres"), Qt::CaseInsensitive) == 0)
    throw DatabaseError(QStringLiteral("Alias '%1' is on a PostgreSQL server, which checks the logins itself: "
                                       "give the user a password there (ALTER ROLE ... PASSWORD)")
                            .arg(alias.name));
  QString path = alias.path(QStringLiteral("dav_users"));
  if (path.isEmpty())
    throw DatabaseError(QStringLiteral("%1 names no password file: add a line 'dav_users = FILE' to its section")
                            .arg(alias.location()));
  return path;
}

}  // namespace

bool isDavCommand(const QString& command) { return command == QLatin1String("dav"); }

void davUsage(QTextStream& stream) {
  stream << "  dbadmin dav enable ALIAS [TABLE]   prepare a table for phonebook-dav: side tables and the triggers\n"
            "                                     that record every change\n"
            "  dbadmin dav disable ALIAS [TABLE]  remove them again (what clients stored beside the rows goes too)\n"
            "  dbadmin dav purge ALIAS [TABLE] [--days N]\n"
            "                                     forget cards deleted more than N days ago (365); tokens of\n"
            "                                     syncs before then are no longer good\n"
            "  dbadmin dav passwd ALIAS USER [--remove]\n"
            "                                     set USER's password (read from standard input) in the alias's\n"
            "                                     password file (dav_users = FILE), or remove USER\n";
}

int runDavCommand(const QStringList& args) {
  // args[0] is "dav" itself. value() gives an empty string when no verb follows, which matches no
  // branch below.
  const QString verb = args.value(1);
  const Engine engine;
  if ((verb == QLatin1String("enable") || verb == QLatin1String("disable")) && (args.size() == 3 || args.size() == 4)) {
    const QString& alias = args[2];
    const QString table = args.value(3, phonebook::kContactTable);
    // Tested before the verb, so "disable" on a .dbf table gets the same answer as "enable".
    if (engine.alias(alias).driver.compare(QLatin1String("xbase"), Qt::CaseInsensitive) == 0) {
      engine.enableCards(alias, table);  // finds the table, or says why not
      out() << "Table '" << table << "' of alias '" << alias << "' is a .dbf file: phonebook-dav serves it "
            << "read-only, and nothing goes beside it.\n";
    } else if (verb == QLatin1String("enable")) {
      if (engine.enableCards(alias, table))
        out() << "Table '" << table << "' of alias '" << alias << "' is now ready for phonebook-dav.\n";
      else
        out() << "Table '" << table << "' of alias '" << alias << "' was ready for phonebook-dav; left unchanged.\n";
    } else {
      if (engine.disableCards(alias, table))
        out() << "Removed what phonebook-dav kept beside table '" << table << "' of alias '" << alias << "'.\n";
      else
        out() << "Table '" << table << "' of alias '" << alias << "' had nothing of phonebook-dav; left unchanged.\n";
    }
    return 0;
  }
  // From "dav purge ALIAS" (3 words) up to "dav purge ALIAS TABLE --days N" (6).
  if (verb == QLatin1String("purge") && args.size() >= 3 && args.size() <= 6) {
    QStringList rest = args.mid(2);
    int days = 365;
    // The option may stand anywhere after the verb, as the pair is cut out and the rest read by
    // position: "book --days 30 tab2" gives 30 days and leaves "book tab2". With no number behind
    // it, value() is empty, toInt fails and the command is refused.
    if (const qsizetype at = rest.indexOf(QStringLiteral("--days")); at >= 0) {
      bool ok = false;
      days = rest.value(at + 1).toInt(&ok);
      if (!ok || days < 0) throw DatabaseError(QStringLiteral("--days takes a number of days from 0"));
      rest.remove(at, 2);
    }
    // The count above admits lines such as "purge --days 30", which leave no alias, or four plain
    // words, which are too many.
    if (rest.isEmpty() || rest.size() > 2) throw DatabaseError(QStringLiteral("bad command line for 'dav purge'"));
    const qint64 forgotten = engine.purgeCards(rest[0], rest.value(1, phonebook::kContactTable), days);
    out() << "Forgot " << forgotten << " cards deleted more than " << days << " days ago; clients that synced "
          << "before then list the book afresh.\n";
    return 0;
  }
  if (verb == QLatin1String("passwd") &&
      (args.size() == 4 || (args.size() == 5 && args[4] == QLatin1String("--remove")))) {
    // Looked up before the password is read, so that a wrong alias is told before anyone types
    // one.
    const QString path = usersFile(engine, args[2]);
    const QString& user = args[3];
    // Five words can only mean --remove here, as the condition above has checked the fifth.
    if (args.size() == 5) {
      if (!dav::removeUser(path, user)) throw DatabaseError(QStringLiteral("No user '%1' in %2").arg(user, path));
      out() << "Removed user '" << user << "' from " << path << ".\n";
      return 0;
    }
    const QByteArray password = readPassword();
    dav::setPassword(path, user, password);
    out() << "Set the password of user '" << user << "' in " << path << ".\n";
    return 0;
  }
  throw DatabaseError(QStringLiteral("bad command line for 'dav'; see dbadmin help"));
}

}  // namespace admin
