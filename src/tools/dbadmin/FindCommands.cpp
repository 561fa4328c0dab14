/*
 * Runs the index and find commands, and words the line that tells the state of one alias's find
 * index. runFindCommand parses the arguments and hands them to makeIndex, dropIndex or
 * findMatches, which open the table's store themselves and let its errors pass to the caller.
 * findIndexSummary goes to the driver directly instead and turns a DatabaseError into part of its
 * text.
 */
#include "FindCommands.h"

#include "Console.h"

#include "dbengine/Driver.h"
#include "dbengine/Engine.h"
#include "dbengine/Error.h"
#include "find/Match.h"
#include "find/QueryText.h"
#include "phonebook/ContactTable.h"

#include <QElapsedTimer>
#include <algorithm>

using dbengine::DatabaseError;
using dbengine::Engine;
using dbengine::FindIndexInfo;

namespace admin {

namespace {

// Counts 1024 * 1024 bytes to the MB, with one decimal: 1572864 bytes give "1.5 MB".
QString megabytes(qint64 bytes) { return QString::number(double(bytes) / (1024 * 1024), 'f', 1) + " MB"; }

// A field's text on one line of the output: tabs and line breaks would
// split it, so they come out as spaces.
QString oneLine(QString text) {
  // Replaces character for character, so the length stays the same and "\r\n" becomes two spaces.
  for (QChar& c : text)
    if (c == u'\t' || c == u'\n' || c == u'\r') c = u' ';
  return text;
}

int makeIndex(const QString& alias, const QString& table) {
  const std::unique_ptr<dbengine::TableStore> store = Engine().openTable(alias, table);
  const auto [name, number] = find::contactFields(*store);
  out() << "Making the find index of table '" << table << "' in alias '" << alias << "'...\n";
  // Making the index can take long; without the flush the line above could stay in the buffer
  // until it is over.
  out().flush();
  QElapsedTimer timer;
  timer.start();
  store->createFindIndex(name, number);
  const double seconds = double(timer.elapsed()) / 1000.0;
  const qint64 bytes = store->findIndexSize();
  // A negative size means that none is known, and the message then leaves that part out.
  out() << "Made the find index of table '" << table << "' in alias '" << alias << "' in "
        << QString::number(seconds, 'f', 1) << " s" << (bytes >= 0 ? "; it takes " + megabytes(bytes) : QString())
        << ". The store keeps it current as any program writes the table.\n";
  return 0;
}

int dropIndex(const QString& alias, const QString& table) {
  const std::unique_ptr<dbengine::TableStore> store = Engine().openTable(alias, table);
  // Having no index to drop is no failure: only the message differs, and the status is 0 either
  // way.
  if (store->dropFindIndex())
    out() << "Dropped the find index of table '" << table << "' in alias '" << alias << "'.\n";
  else
    out() << "Table '" << table << "' in alias '" << alias << "' has no find index; left unchanged.\n";
  return 0;
}

// Every match, best first, one per line: the name, a tab, the number.
int findMatches(const QString& alias, const QString& table, const QString& typed) {
  const find::QueryText query = find::readQuery(typed);
  // Text that does not make a query ends here, before any store is opened: its hint goes to err(),
  // nothing to out(), and the status is 0.
  if (!query.isQuery()) {
    err() << "dbadmin: " << query.hint << "\n";
    return 0;
  }
  const std::unique_ptr<dbengine::TableStore> store = Engine().openTable(alias, table);
  const find::ContactFields fields = find::contactFields(*store);
  const int name = fields.name;
  const int number = fields.number;
  QList<find::Match> matches;
  store->find(query.storeQuery(name, number), [&](dbengine::Row row) {
    // The last argument is the count of matches gathered so far, so the first row gets 0, the
    // second 1 and so on.
    matches.append(find::makeMatch(query, row.id, row.values.value(name).toString(),
                                   row.values.value(number).toString(), matches.size()));
    return true;
  });
  // The best match may be the last row found, so nothing is printed until all are gathered and
  // sorted; memory grows with their number.
  std::sort(matches.begin(), matches.end(), [](const find::Match& a, const find::Match& b) { return a.before(b); });
  for (const find::Match& match : matches) out() << oneLine(match.name) << '\t' << oneLine(match.number) << '\n';
  return 0;
}

}  // namespace

bool isFindCommand(const QString& command) {
  return command == QLatin1String("index") || command == QLatin1String("find");
}

void findUsage(QTextStream& stream) {
  stream << "  dbadmin index ALIAS [TABLE]   make the find index of the contact table (tab1 by default), kept\n"
            "                                current by the store; finds then answer at once on any size\n"
            "  dbadmin index --drop ALIAS [TABLE]  remove it again\n"
            "  dbadmin find [--table TABLE] ALIAS QUERY...  print every contact whose name holds every word of\n"
            "                                QUERY, or whose number holds its digits: the name, a tab, the number\n";
}

int runFindCommand(const QStringList& args) {
  // Needs at least the command in `args`, since args[0] is read unchecked.
  QStringList rest = args.mid(1);
  if (args[0] == QLatin1String("index")) {
    const bool drop = !rest.isEmpty() && rest[0] == QLatin1String("--drop");
    if (drop) rest.removeFirst();
    // --drop counts only as the first argument; after it, or without it, an alias that begins with
    // "--" is taken for a wrong option and refused.
    if (rest.isEmpty() || rest.size() > 2 || rest[0].startsWith(QLatin1String("--")))
      throw DatabaseError(QStringLiteral("Usage: dbadmin index [--drop] ALIAS [TABLE]"));
    const QString table = rest.value(1, phonebook::kContactTable);
    return drop ? dropIndex(rest[0], table) : makeIndex(rest[0], table);
  }
  QString table = phonebook::kContactTable;
  if (!rest.isEmpty() && rest[0] == QLatin1String("--table")) {
    if (rest.size() < 2) throw DatabaseError(QStringLiteral("The option --table needs a value"));
    table = rest[1];
    rest = rest.mid(2);
  } else if (!rest.isEmpty() && rest[0].startsWith(QLatin1String("--table="))) {
    // Skips the 8 characters of "--table=", so --table=tab2 gives "tab2".
    table = rest[0].mid(8);
    rest.removeFirst();
  }
  if (rest.size() < 2) throw DatabaseError(QStringLiteral("Usage: dbadmin find [--table TABLE] ALIAS QUERY..."));
  // Words the shell split are joined again by single spaces: `find A anna 555` looks for "anna
  // 555" in alias A.
  return findMatches(rest[0], table, rest.mid(1).join(u' '));
}

QString findIndexSummary(const dbengine::Alias& alias) {
  try {
    dbengine::Driver* driver = dbengine::findDriver(alias.driver);
    if (!driver) return QStringLiteral("find index: unknown (no driver '%1')").arg(alias.driver);
    // A listing of aliases waits a few seconds at most for a server that
    // does not answer.
    dbengine::Alias quick = alias;
    // Only the copy is changed, and an alias that sets a connect_timeout of its own keeps it.
    if (alias.driver == QLatin1String("postgres") && !quick.keys.contains(QStringLiteral("connect_timeout")))
      quick.keys.insert(QStringLiteral("connect_timeout"), QStringLiteral("3"));
    // Engine's openTable, as used above, takes an alias by name and would miss the changed copy,
    // so the driver gets the copy itself.
    const std::unique_ptr<dbengine::TableStore> store = driver->openTable(quick, phonebook::kContactTable);
    const FindIndexInfo info = store->findIndex();
    switch (info.state) {
      case FindIndexInfo::State::Built:
        return QStringLiteral("find index: built (%1, %2)").arg(info.nameField, info.numberField);
      case FindIndexInfo::State::None:
        return QStringLiteral("find index: none (dbadmin index %1 makes it)").arg(alias.name);
      case FindIndexInfo::State::Damaged:
        return QStringLiteral("find index: damaged, %1 (dbadmin index %2)").arg(info.why, alias.name);
      case FindIndexInfo::State::Unusable:
        return QStringLiteral("find index: not possible, %1").arg(info.why);
    }
  } catch (const DatabaseError& e) {
    // simplified() folds line breaks and runs of spaces into single spaces, which keeps the
    // summary on one line.
    return QStringLiteral("find index: unknown (%1)").arg(e.message().simplified());
  }
  // Reached only for a state that the switch has no case for.
  return {};
}

}  // namespace admin
