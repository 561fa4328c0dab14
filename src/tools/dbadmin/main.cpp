// dbadmin: the database engine's admin command.
//
//   dbadmin aliases               lists the aliases of the engine's configuration
//   dbadmin create ALIAS [TABLE]  creates the contact table (default tab1)
//   dbadmin init-default          prepares the embedded default phone book
//   dbadmin watch ALIAS [TABLE]   makes the store notify open windows of changes
//   dbadmin import|export|copy|backup ...  moves contacts (ExchangeCommands.h)
//   dbadmin dav enable|disable|purge|passwd ...  serves a table to address books (DavCommands.h)
//   dbadmin --version, dbadmin help [COMMAND], dbadmin COMMAND --help
//   dbadmin index|find ...        the find's index and the find itself (FindCommands.h)
//
// Exit status 0 on success, 1 on any failure (the message says why).
#include "Console.h"
#include "DavCommands.h"
#include "ExchangeCommands.h"
#include "FindCommands.h"
#include "Help.h"
#include "dbengine/AliasFile.h"
#include "dbengine/Engine.h"
#include "dbengine/Error.h"
#include "dbengine/HomeFolder.h"
#include "phonebook/ContactTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

using dbengine::Alias;
using dbengine::Engine;
using dbengine::EngineError;

namespace {

using admin::err;
using admin::out;

void coreUsage(QTextStream& stream) {
  stream << "  dbadmin aliases               list the engine's aliases\n"
            "  dbadmin create ALIAS [TABLE]  create the contact table (NAME, TEL) in ALIAS (table tab1 by default)\n"
            "  dbadmin init-default          prepare the default phone book: alias 'dbf' on an SQLite file\n"
            "                                under $XDG_DATA_HOME/phonebook, with the table tab1\n"
            "  dbadmin watch ALIAS [TABLE]   let a table made elsewhere tell open windows of its changes\n"
            "                                (a PostgreSQL trigger; other stores need nothing)\n";
}

void helpUsage(QTextStream& stream) {
  stream << "  dbadmin help [COMMAND]        this text, or what COMMAND takes (also: dbadmin COMMAND --help)\n"
            "  dbadmin --version             the version of dbadmin\n";
}

// Every family of commands, by its usage lines (Help.h): the usage text,
// `dbadmin help COMMAND` and `dbadmin COMMAND --help` come from these.
const QList<admin::UsageWriter>& families() {
  static const QList<admin::UsageWriter> all = {helpUsage, coreUsage, admin::exchangeUsage, admin::davUsage,
                                                admin::findUsage};
  return all;
}

const char* const kConfigNote =
    "The configuration file is $DBENGINE_CONFIG, else $XDG_CONFIG_HOME/dbengine/aliases.ini.\n";

void usage(QTextStream& stream) { stream << "Usage:\n" << admin::usageText(families()) << kConfigNote; }

// The help of one command; a command no family has fails, with the usage.
int commandHelp(const QString& command, QTextStream& stream) {
  const QString lines = admin::commandUsage(families(), command);
  if (lines.isEmpty()) {
    err() << "dbadmin: unknown command '" << command << "'\n";
    usage(err());
    return 1;
  }
  stream << "Usage:\n" << lines << kConfigNote;
  return 0;
}

// Keys whose values are secrets are listed without their value.
bool isSecret(const QString& key) {
  return key.contains(QLatin1String("pass")) || key.contains(QLatin1String("secret")) ||
         key.contains(QLatin1String("pwd"));
}

int listAliases() {
  const Engine engine;
  const QList<Alias> aliases = engine.aliases();
  out() << "Aliases in " << engine.configPath() << ":\n";
  if (aliases.isEmpty()) out() << "  (none)\n";
  for (const Alias& alias : aliases) {
    out() << "  " << alias.name << "  driver=" << alias.driver;
    for (auto it = alias.keys.cbegin(); it != alias.keys.cend(); ++it)
      out() << "  " << it.key() << '=' << (isSecret(it.key()) ? QStringLiteral("(hidden)") : it.value());
    out() << "\n    " << admin::findIndexSummary(alias) << '\n';
  }
  return 0;
}

void createTable(const Engine& engine, const QString& alias, const QString& table) {
  if (engine.createTable(alias, table, phonebook::contactTableDescription()))
    out() << "Created table '" << table << "' in alias '" << alias << "'.\n";
  else
    out() << "Table '" << table << "' already exists in alias '" << alias << "'; left unchanged.\n";
}

void prepareWatching(const QString& alias, const QString& table) {
  switch (Engine().prepareWatching(alias, table)) {
    case dbengine::Driver::WatchSetup::Installed:
      out() << "Table '" << table << "' in alias '" << alias << "' now tells open windows of its changes.\n";
      break;
    case dbengine::Driver::WatchSetup::AlreadyInstalled:
      out() << "Table '" << table << "' in alias '" << alias << "' already tells open windows of its changes; "
            << "left unchanged.\n";
      break;
    case dbengine::Driver::WatchSetup::NotNeeded:
      out() << "Alias '" << alias << "' needs nothing for this: open windows check its files themselves.\n";
      break;
  }
}

// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute.
QString dataHome() {
  const QString named = qEnvironmentVariable("XDG_DATA_HOME");
  if (!named.isEmpty() && QDir::isAbsolutePath(named)) return QDir::cleanPath(named);
  return dbengine::homeFolder() + QStringLiteral("/.local/share");
}

// The default alias's section; its database lives in a folder made here.
QByteArray defaultSection() {
  const QString folder = dataHome() + QStringLiteral("/phonebook");
  const QString database = folder + QStringLiteral("/phonebook.db");
  // The configuration file's values are single lines; one with outer
  // spaces or comment marks is written in quotes.
  if (database.contains(QLatin1Char('\n')) || database.contains(QLatin1Char('\r')))
    throw EngineError(QStringLiteral("The data folder %1 cannot be named in the configuration file "
                                     "(it holds a line break)")
                          .arg(folder));
  if (!QDir().mkpath(folder)) throw EngineError(QStringLiteral("Cannot create the folder %1").arg(folder));
  return QStringLiteral("[%1]\ndriver = sqlite\npath = %2\n")
      .arg(phonebook::kContactAlias, dbengine::aliasFileValue(database))
      .toUtf8();
}

void writeNewConfig(const QString& path) {
  const QByteArray section = defaultSection();
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) throw EngineError(QStringLiteral("Cannot create the folder %1").arg(folder));
  QFile file(path);
  // NewOnly: a file that appeared meanwhile is never overwritten.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
    throw EngineError(QStringLiteral("Cannot create the configuration file %1: %2").arg(path, file.errorString()));
  const QByteArray text = "; Aliases of the database engine: one [section] per alias.\n" + section;
  if (file.write(text) != text.size() || !file.flush())
    throw EngineError(QStringLiteral("Cannot write the configuration file %1: %2").arg(path, file.errorString()));
  out() << "Wrote the configuration file " << path << " with alias '" << phonebook::kContactAlias << "'.\n";
}

void appendDefaultAlias(const QString& path) {
  const QByteArray section = defaultSection();
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite))
    throw EngineError(QStringLiteral("Cannot open the configuration file %1: %2").arg(path, file.errorString()));
  QByteArray text;
  if (file.size() > 0) {
    file.seek(file.size() - 1);
    text = file.read(1) == "\n" ? "\n" : "\n\n";
  }
  text += section;
  file.seek(file.size());
  if (file.write(text) != text.size() || !file.flush())
    throw EngineError(QStringLiteral("Cannot write the configuration file %1: %2").arg(path, file.errorString()));
  out() << "Added alias '" << phonebook::kContactAlias << "' to the configuration file " << path << ".\n";
}

// Never overwrites: an existing file keeps every line, an existing alias
// "dbf" keeps its settings wherever it points, an existing table its rows.
int initDefault() {
  const Engine engine;
  const QString& path = engine.configPath();
  if (!QFileInfo::exists(path)) {
    writeNewConfig(path);
  } else {
    bool found = false;
    for (const Alias& alias : engine.aliases())  // a malformed file stops here, untouched
      found = found || alias.name.compare(phonebook::kContactAlias, Qt::CaseInsensitive) == 0;
    if (found)
      out() << "Alias '" << phonebook::kContactAlias << "' found in " << path << "; left unchanged.\n";
    else
      appendDefaultAlias(path);
  }
  createTable(engine, phonebook::kContactAlias, phonebook::kContactTable);
  return 0;
}

int run(const QStringList& args) {
  const QString command = args.value(0);
  if (command == QLatin1String("--version") || command == QLatin1String("-V")) {
    out() << "dbadmin (phonebook) " << PHONEBOOK_VERSION << "\n";
    return 0;
  }
  if (command == QLatin1String("help") || command == QLatin1String("--help") || command == QLatin1String("-h")) {
    if (args.size() > 1) return commandHelp(admin::asksForHelp(args) ? QStringLiteral("help") : args[1], out());
    usage(out());
    return 0;
  }
  if (!command.startsWith(u'-') && admin::asksForHelp(args)) return commandHelp(command, out());
  if (command == QLatin1String("aliases") && args.size() == 1) return listAliases();
  if (command == QLatin1String("create") && (args.size() == 2 || args.size() == 3)) {
    createTable(Engine(), args[1], args.value(2, phonebook::kContactTable));
    return 0;
  }
  if (command == QLatin1String("init-default") && args.size() == 1) return initDefault();
  if (command == QLatin1String("watch") && (args.size() == 2 || args.size() == 3)) {
    prepareWatching(args[1], args.value(2, phonebook::kContactTable));
    return 0;
  }
  if (admin::isExchangeCommand(command)) return admin::runExchangeCommand(args);
  if (admin::isFindCommand(command)) return admin::runFindCommand(args);
  if (admin::isDavCommand(command)) return admin::runDavCommand(args);
  if (command.isEmpty()) {
    err() << "dbadmin: no command given\n";
    usage(err());
    return 1;
  }
  const QString lines = admin::commandUsage(families(), command);
  if (lines.isEmpty()) return commandHelp(command, err());
  // A command it knows, with arguments it does not take.
  err() << "dbadmin: wrong arguments for '" << command << "'\nUsage:\n" << lines;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  try {
    return run(args);
  } catch (const dbengine::DatabaseError& e) {
    err() << "dbadmin: " << e.message() << "\n";
    return 1;
  }
}
