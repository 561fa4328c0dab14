/*
 * Runs dbadmin's import, export, copy and backup. runExchangeCommand sets up the catching of
 * interrupts and calls the command's function, which parses the words, settles format and table,
 * opens the stores and hands the rows to the exchange library, or a whole SQLite database to
 * backupDatabase. ProgressLine::update is the callback of that work: it draws the status line and
 * returns false once an interrupt was caught, which asks the work to stop. A finished command
 * returns 0 and an interrupted one 130, while other failures leave as DatabaseError.
 */
#include "ExchangeCommands.h"

#include "Console.h"
#include "ExportTarget.h"
#include "Interrupt.h"
#include "StreamDevice.h"

#include "dbengine/Engine.h"
#include "dbengine/Error.h"
#include "dbengine/sqlite/Backup.h"
#include "exchange/Exchange.h"
#include "phonebook/ContactTable.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cmath>
#include <cstdio>
#include <memory>

using dbengine::DatabaseError;
using dbengine::Engine;

namespace admin {

namespace {

// Standard input or output: a regular file it was redirected to is read or
// written as a file (its size tells the progress); anything else as a stream.
std::unique_ptr<QIODevice> standardStream(FILE* stream, QIODevice::OpenMode mode) {
  struct stat st {};
  const int fd = ::fileno(stream);
  // True for "dbadmin import book - < file", false for a pipe or a terminal. A failed fstat also
  // falls through to the stream.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    auto file = std::make_unique<QFile>();
    // Opened over the existing FILE*, the QFile does not own it: destroying it leaves stdin or
    // stdout open.
    if (!file->open(stream, mode)) throw DatabaseError(QStringLiteral("Cannot open %1").arg(file->errorString()));
    return file;
  }
  return std::make_unique<StreamDevice>(fd, mode, false);
}

// `path` opened for reading or writing: '-' standard input or output, a
// FIFO or a device as a stream, a file as a file.
std::unique_ptr<QIODevice> openInput(const QString& path) {
  // Has to come first, since "-" would otherwise be looked up as a file of that name.
  if (path == QLatin1String("-")) return standardStream(stdin, QIODevice::ReadOnly);
  if (isStream(path)) return StreamDevice::open(path, QIODevice::ReadOnly);
  auto file = std::make_unique<QFile>(path);
  if (!file->open(QIODevice::ReadOnly))
    throw DatabaseError(QStringLiteral("Cannot open %1: %2").arg(path, file->errorString()));
  return file;
}

// The command line after the command: positional words and options.
struct CommandLine {
  QStringList positional;
  QHash<QString, QString> values;  // --name value
  QSet<QString> flags;             // --name

  // Gives an empty string for an option not given. Use has() to tell that from an option given
  // with an empty value, such as "--format=".
  QString value(const QString& name) const { return values.value(name); }
  bool has(const QString& name) const { return flags.contains(name) || values.contains(name); }
};

// Splits the words after the command into positional ones and options. `valued` names the options
// that take a value, `flags` those that take none, both without the dashes; anything else starting
// with "--" throws. A lone "-" is positional, as it stands for standard input or output.
CommandLine parse(const QStringList& args, const QStringList& valued, const QStringList& flags) {
  CommandLine line;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& arg = args[i];
    if (arg.startsWith(QLatin1String("--"))) {
      const qsizetype eq = arg.indexOf(u'=');
      // For "--format=vcf" the '=' is at 8, so 6 characters from index 2 give "format". Without
      // '=' the length -1 takes all the rest.
      const QString name = arg.mid(2, eq < 0 ? -1 : eq - 2);
      if (valued.contains(name)) {
        // Both "--name=value" and "--name value" are taken. In the second form the next word is
        // used up whatever it looks like, and a repeated option keeps its last value.
        if (eq >= 0)
          line.values.insert(name, arg.mid(eq + 1));
        else if (i + 1 < args.size())
          line.values.insert(name, args[++i]);
        else
          throw DatabaseError(QStringLiteral("The option --%1 needs a value").arg(name));
      } else if (flags.contains(name) && eq < 0) {
        line.flags.insert(name);
      } else {
        // Also reached by a flag given a value, such as "--force=yes".
        throw DatabaseError(QStringLiteral("Unknown option %1 for '%2'").arg(arg, args[0]));
      }
    } else {
      line.positional << arg;
    }
  }
  return line;
}

// Rows, rate and time left on standard error, when that is a terminal.
class ProgressLine {
 public:
  // The clock starts with the object, so create it just before the work, or the rate comes out too
  // low.
  ProgressLine() : shown_(::isatty(STDERR_FILENO) == 1) { timer_.start(); }
  // When the work throws, this wipes the status line before the error message is printed.
  ~ProgressLine() { clear(); }

  bool update(const exchange::Progress& p) {
    // Asked before `shown_`, so that an interrupt also stops the work when standard error is not a
    // terminal.
    if (interrupted()) return false;
    if (!shown_) return true;
    // The floor of a millisecond keeps the rate below from dividing by zero on an early call.
    const double seconds = std::max(0.001, double(timer_.elapsed()) / 1000.0);
    QString text = QStringLiteral("  %1 rows  %2 rows/s")
                       .arg(exchange::grouped(p.rows), exchange::grouped(qint64(double(p.rows) / seconds)));
    // Without a known total only the rows and the rate are shown.
    if (p.total > 0 && p.done > 0) {
      const double fraction = std::min(1.0, double(p.done) / double(p.total));
      text += QStringLiteral("  %1%").arg(int(fraction * 100));
      // Assumes the rest goes at the pace so far: a quarter done after 10 s gives 10 * 0.75 / 0.25
      // = 30 s left. Up to 1% the guess would be too rough and is left out.
      if (fraction > 0.01 && fraction < 1)
        text += QStringLiteral("  about %1 s left").arg(std::llround(seconds * (1 - fraction) / fraction));
    }
    // '\r' goes back to the start of the line and the escape sequence erases to its end, so a
    // shorter text leaves no tail of the longer one before it.
    std::fprintf(stderr, "\r%s\033[K", qPrintable(text));
    std::fflush(stderr);
    drawn_ = true;
    return true;
  }
  void clear() {
    // Does nothing unless a line is on show. That keeps the escape sequence out of a redirected
    // standard error and makes a second call, from the destructor, harmless.
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  bool shown_;
  bool drawn_ = false;
  QElapsedTimer timer_;
};

// --format wins over the file's name. A format that is given but unknown throws instead of falling
// back to the name, and "-" has no name to go by.
exchange::Format formatFor(const CommandLine& line, const QString& file) {
  if (line.has(QStringLiteral("format"))) {
    if (auto format = exchange::formatNamed(line.value(QStringLiteral("format")))) return *format;
    throw DatabaseError(
        QStringLiteral("Unknown format '%1'; give vcf or csv").arg(line.value(QStringLiteral("format"))));
  }
  if (file == QLatin1String("-"))
    throw DatabaseError(QStringLiteral("With '-' give the format: --format vcf or --format csv"));
  if (auto format = exchange::formatOfFile(file)) return *format;
  throw DatabaseError(
      QStringLiteral("Cannot tell the format of %1 from its name; give --format vcf or --format csv").arg(file));
}

// Returns 0 when the option was not given: exportOptions turns that into a comma, while
// importCommand passes it on as it is.
char delimiterOf(const CommandLine& line) {
  if (!line.has(QStringLiteral("delimiter"))) return 0;
  const QString d = line.value(QStringLiteral("delimiter"));
  if (d == QLatin1String(",") || d == QLatin1String("comma")) return ',';
  if (d == QLatin1String(";") || d == QLatin1String("semicolon")) return ';';
  // The last form is a backslash and a 't', which is what arrives when the shell does not expand
  // "\t".
  if (d == QLatin1String("\t") || d == QLatin1String("tab") || d == QLatin1String("\\t")) return '\t';
  throw DatabaseError(QStringLiteral("Unknown delimiter '%1'; give ',' ';' or tab").arg(d));
}

// The table from --table, else the positional word at `position`, else the default table. When
// both are given, the option wins and the word is ignored.
QString tableOf(const CommandLine& line, qsizetype position) {
  if (line.has(QStringLiteral("table"))) return line.value(QStringLiteral("table"));
  return line.positional.value(position, phonebook::kContactTable);
}

// Both bounds are included. The commands index positional[0] and positional[1] without a further
// check, so this has to run before that, with `least` at 2.
void requirePositional(const CommandLine& line, qsizetype least, qsizetype most, const QString& usage) {
  if (line.positional.size() < least || line.positional.size() > most)
    throw DatabaseError(QStringLiteral("Usage: dbadmin %1").arg(usage));
}

// An interrupt that came once the store's commit had begun.
void tellTooLate() {
  // The summary is still in the buffer of the other stream; flushing it first keeps the two
  // messages in order on a terminal.
  out().flush();
  err() << "dbadmin: the interrupt came while the rows were being committed, too late to cancel: every row was "
           "stored\n";
  err().flush();
}

// `list` may hold fewer messages than `count`: with 100 messages and a count of 130, the last line
// tells of 30 more.
void listSkipped(const QStringList& list, qint64 count) {
  for (const QString& message : list) err() << "skipped: " << message << "\n";
  if (count > list.size()) err() << "skipped: ... and " << exchange::grouped(count - list.size()) << " more\n";
  err().flush();
}

int importCommand(const QStringList& args) {
  const CommandLine line = parse(
      args,
      {QStringLiteral("format"), QStringLiteral("encoding"), QStringLiteral("delimiter"), QStringLiteral("table")},
      {QStringLiteral("skip-bad"), QStringLiteral("keep-duplicates")});
  // Two words are required and the third is the table, hence the position 2 given to tableOf
  // below.
  requirePositional(line, 2, 3, QStringLiteral("import ALIAS FILE [TABLE]"));
  const QString alias = line.positional[0], path = line.positional[1];
  exchange::ImportOptions options;
  options.format = formatFor(line, path);
  options.encoding = line.value(QStringLiteral("encoding")).toLatin1();
  options.delimiter = delimiterOf(line);
  options.skipBad = line.has(QStringLiteral("skip-bad"));
  options.keepDuplicates = line.has(QStringLiteral("keep-duplicates"));
  // An empty PostgreSQL table loads several times faster with its indexes
  // built after the rows; its readers wait meanwhile.
  options.access = dbengine::LoadAccess::Exclusive;

  const bool standardInput = path == QLatin1String("-");
  const QString name = standardInput ? QStringLiteral("standard input") : path;
  // The table is opened before the input, so that a wrong alias or table is told at once and not
  // after waiting for the writer of a FIFO.
  auto table = Engine().openTable(alias, tableOf(line, 2));
  const std::unique_ptr<QIODevice> file = openInput(path);
  ProgressLine progress;
  const exchange::ImportSummary summary = exchange::importContacts(
      *file, name, *table, options, [&](const exchange::Progress& p) { return progress.update(p); });
  // Wiped before the messages that follow, or the first would be written behind the status line.
  progress.clear();
  listSkipped(summary.skippedList, summary.skipped);
  if (summary.cancelled) {
    err() << "dbadmin: import interrupted; nothing was imported\n";
    // 130 is the shell's convention for a command ended by SIGINT, 128 + 2.
    return 130;
  }
  // Contacts and rows are counted apart. The parts added below appear only when their count is
  // above zero, so a plain import gives a short line.
  QString text = QStringLiteral("imported %1 contacts (%2 rows) from %3")
                     .arg(exchange::grouped(summary.contacts), exchange::grouped(summary.rows),
                          standardInput ? name : QFileInfo(path).fileName());
  if (summary.alreadyThere > 0)
    text += QStringLiteral("; %1 already there, left out").arg(exchange::grouped(summary.alreadyThere));
  if (summary.withoutNumber > 0)
    text +=
        QStringLiteral("; %1 without a number, stored with an empty one").arg(exchange::grouped(summary.withoutNumber));
  if (summary.empty > 0)
    text += QStringLiteral("; %1 with neither name nor number left out").arg(exchange::grouped(summary.empty));
  if (summary.skipped > 0)
    text += QStringLiteral("; skipped %1 (listed above)").arg(exchange::grouped(summary.skipped));
  out() << text << "\n";
  // The import went through in spite of the interrupt, so it is told and the status stays 0.
  if (summary.cancelTooLate) tellTooLate();
  return 0;
}

// Gathers what export and backup have in common. It throws on a bad format, version or delimiter,
// so callers run it before writeExport creates anything.
exchange::ExportOptions exportOptions(const CommandLine& line, const QString& path, const QString& alias) {
  exchange::ExportOptions options;
  options.format = formatFor(line, path);
  options.onePerRow = line.has(QStringLiteral("one-per-row"));
  // The engine's configuration may name the region of numbers without a
  // country code, for telling a mobile number.
  options.region = Engine().alias(alias).value(QStringLiteral("region"));
  // An empty version, "3" and "3.0" all leave the default of ExportOptions in place.
  const QString version = line.value(QStringLiteral("vcard"));
  if (version == QLatin1String("4.0") || version == QLatin1String("4"))
    options.version = exchange::VCardVersion::V40;
  else if (!version.isEmpty() && version != QLatin1String("3.0") && version != QLatin1String("3"))
    throw DatabaseError(QStringLiteral("vCard %1 is not written; give --vcard 3.0 or --vcard 4.0").arg(version));
  options.delimiter = delimiterOf(line);
  if (options.delimiter == 0) options.delimiter = ',';
  return options;
}

// Writes the export to `path` (a file takes its place only when whole), into
// a stream as it is, or to standard output for '-'; returns the rows, or -1
// when interrupted (no file is left behind), and sets `cards` to the cards
// or records.
qint64 writeExport(dbengine::TableStore& table, const QString& path, ExportTarget target,
                   const exchange::ExportOptions& options, qint64& cards) {
  // In both branches below a local named `out` hides the function out(), so messages cannot go to
  // standard output through it there.
  ProgressLine progress;
  const auto tell = [&](const exchange::Progress& p) { return progress.update(p); };
  qint64 rows = 0;
  if (target == ExportTarget::Stream) {
    const std::unique_ptr<QIODevice> out = path == QLatin1String("-") ? standardStream(stdout, QIODevice::WriteOnly)
                                                                      : StreamDevice::open(path, QIODevice::WriteOnly);
    rows = exchange::exportContacts(table, *out, options, tell, &cards);
    // Standard output redirected to a file is a QFile with a buffer of its own. Flushing it here
    // turns a full disk into an error; the destructor has no way to report one.
    if (auto* file = qobject_cast<QFile*>(out.get()); file && !file->flush())
      throw DatabaseError(QStringLiteral("Cannot write to %1: %2").arg(path, file->errorString()));
  } else {
    // The rows go to a temporary file that takes the place of `path` only at commit(). If the
    // export throws, commit() is never reached and an older file at `path` stays as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
      throw DatabaseError(QStringLiteral("Cannot create %1: %2").arg(path, out.errorString()));
    rows = exchange::exportContacts(table, out, options, tell, &cards);
    // A negative count means the callback stopped the work. It is passed on to the caller, which
    // needs only to return 130, as the message is printed here.
    if (rows < 0)
      out.cancelWriting();
    else if (!out.commit())
      throw DatabaseError(QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()));
  }
  progress.clear();
  if (rows < 0) err() << "dbadmin: interrupted; " << path << " was not written\n";
  return rows;
}

// A summary goes to standard error when the data goes to a stream (standard
// output, /dev/stdout, a pipe).
QTextStream& summaryStream(ExportTarget target) { return target == ExportTarget::Stream ? err() : out(); }

// "3 rows", or "2 contacts (3 rows)" where the cards gathered rows.
QString rowsWritten(qint64 rows, qint64 cards, const exchange::ExportOptions& options) {
  // Here every record is one row, so a second number would tell nothing more.
  if (options.format == exchange::Format::Csv || options.onePerRow)
    return QStringLiteral("%1 rows").arg(exchange::grouped(rows));
  return QStringLiteral("%1 contacts (%2 rows)").arg(exchange::grouped(cards), exchange::grouped(rows));
}

int exportCommand(const QStringList& args) {
  const CommandLine line = parse(
      args, {QStringLiteral("format"), QStringLiteral("vcard"), QStringLiteral("delimiter"), QStringLiteral("table")},
      {QStringLiteral("one-per-row"), QStringLiteral("force")});
  requirePositional(line, 2, 3, QStringLiteral("export ALIAS FILE [TABLE]"));
  const QString alias = line.positional[0], path = line.positional[1];
  // Options and target are settled before the table is opened, so that a mistake on the command
  // line is told without touching the store.
  const exchange::ExportOptions options = exportOptions(line, path, alias);
  const Engine engine;
  const ExportTarget target = exportTarget(engine, path, line.has(QStringLiteral("force")));
  auto table = engine.openTable(alias, tableOf(line, 2));
  qint64 cards = 0;
  const qint64 rows = writeExport(*table, path, target, options, cards);
  if (rows < 0) return 130;
  // Goes to standard error for a stream, or the summary would end up among the exported data.
  summaryStream(target) << "exported " << rowsWritten(rows, cards, options) << " to "
                        << (path == QLatin1String("-") ? QStringLiteral("standard output") : QFileInfo(path).fileName())
                        << "\n";
  return 0;
}

int copyCommand(const QStringList& args) {
  const CommandLine line = parse(args, {QStringLiteral("table"), QStringLiteral("to-table")},
                                 {QStringLiteral("append"), QStringLiteral("skip-bad")});
  requirePositional(line, 2, 3, QStringLiteral("copy FROM_ALIAS TO_ALIAS [TABLE]"));
  const QString fromAlias = line.positional[0], toAlias = line.positional[1];
  const QString fromTable = tableOf(line, 2);
  // Without --to-table the target has the name of the source table, so "copy a b" copies tab1 to
  // tab1.
  const QString toTable = line.has(QStringLiteral("to-table")) ? line.value(QStringLiteral("to-table")) : fromTable;
  // A first check by name, made before anything is opened or created. Another table of the same
  // alias is a valid target, given with --to-table.
  if (fromAlias.compare(toAlias, Qt::CaseInsensitive) == 0 && fromTable.compare(toTable, Qt::CaseInsensitive) == 0)
    throw DatabaseError(QStringLiteral("A table cannot be copied onto itself"));
  const Engine engine;
  // The source is opened before the target is created, so a misspelt source does not leave an
  // empty new table behind.
  auto from = engine.openTable(fromAlias, fromTable);
  const bool created = engine.createTable(toAlias, toTable, phonebook::contactTableDescription());
  auto to = engine.openTable(toAlias, toTable);
  // Two aliases may name one store by other paths (or host names): it is
  // the stores that must differ, not the names.
  if (const QString same = from->identity(); !same.isEmpty() && same == to->identity())
    throw DatabaseError(QStringLiteral("'%1' of alias '%2' and '%3' of alias '%4' are one table of one store; "
                                       "a table cannot be copied onto itself")
                            .arg(fromTable, fromAlias, toTable, toAlias));
  // A table created just now needs no count. One that was there is accepted when it is empty or
  // --append was given.
  if (!created && !line.has(QStringLiteral("append")) && to->count(dbengine::FieldFilter{}) > 0)
    throw DatabaseError(QStringLiteral("Table '%1' of alias '%2' already holds rows; give --append to add to them")
                            .arg(toTable, toAlias));
  ProgressLine progress;
  const exchange::CopySummary summary =
      exchange::copyRows(*from, *to, line.has(QStringLiteral("skip-bad")), dbengine::LoadAccess::Exclusive,
                         [&](const exchange::Progress& p) { return progress.update(p); });
  progress.clear();
  listSkipped(summary.skippedList, summary.skipped);
  // Comes before the summary, whose counts would describe rows that were not kept.
  if (summary.cancelled) {
    err() << "dbadmin: copy interrupted; nothing was copied\n";
    return 130;
  }
  QString text = QStringLiteral("copied %1 rows from '%2' of alias '%3' to '%4' of alias '%5'%6")
                     .arg(exchange::grouped(summary.rows), fromTable, fromAlias, toTable, toAlias,
                          created ? QStringLiteral(" (created)") : QString());
  if (summary.skipped > 0)
    text += QStringLiteral("; skipped %1 (listed above)").arg(exchange::grouped(summary.skipped));
  out() << text << "\n";
  if (summary.cancelTooLate) tellTooLate();
  return 0;
}

int backupCommand(const QStringList& args) {
  const CommandLine line = parse(
      args, {QStringLiteral("format"), QStringLiteral("vcard"), QStringLiteral("delimiter"), QStringLiteral("table")},
      {QStringLiteral("one-per-row")});
  requirePositional(line, 2, 3, QStringLiteral("backup ALIAS FILE [TABLE]"));
  const QString aliasName = line.positional[0], path = line.positional[1];
  const Engine engine;
  const dbengine::Alias alias = engine.alias(aliasName);
  // A backup never replaces a file, and there is no --force here. refuseStoreFile runs first, to
  // give its own error for a file that belongs to a store; if it returns, the general message
  // follows.
  if (path != QLatin1String("-") && QFileInfo::exists(path)) {
    refuseStoreFile(engine, path);
    throw DatabaseError(QStringLiteral("The backup file %1 exists already; give a new file").arg(path));
  }
  // Any one of these asks for contacts instead of a copy of the database: --format, standard
  // output, or a name whose ending tells a format. So "backup book all.vcf" writes cards even for
  // an SQLite alias.
  const bool asContacts =
      line.has(QStringLiteral("format")) || path == QLatin1String("-") || exchange::formatOfFile(path).has_value();
  if (alias.driver == QLatin1String("sqlite") && !asContacts) {
    ProgressLine progress;
    // The callback gets what is left, while Progress wants what is done: 50 remaining of 200 gives
    // 150 done, shown as 75%. A false return from update stops the copy, and `whole` is then
    // false.
    const bool whole =
        dbengine::sqlite::backupDatabase(alias.path(QStringLiteral("path")), path, [&](int remaining, int total) {
          return progress.update(exchange::Progress{total - remaining, total - remaining, total});
        });
    progress.clear();
    if (!whole) {
      err() << "dbadmin: interrupted; " << path << " was not written\n";
      return 130;
    }
    out() << "backed up alias '" << aliasName << "' into " << path << " (an SQLite database)\n";
    return 0;
  }
  // Other stores can only be written as contacts, so a name that tells no format is refused before
  // the table is opened.
  if (!asContacts)
    throw DatabaseError(
        QStringLiteral("Alias '%1' is no SQLite database: back it up into a .vcf or .csv file").arg(aliasName));
  auto table = engine.openTable(aliasName, tableOf(line, 2));
  const exchange::ExportOptions options = exportOptions(line, path, aliasName);
  qint64 cards = 0;
  // exportTarget is not asked here: an existing file, which a FIFO or device also is, was refused
  // above, so whatever is not "-" is a new file.
  const ExportTarget target = path == QLatin1String("-") ? ExportTarget::Stream : ExportTarget::NewFile;
  const qint64 rows = writeExport(*table, path, target, options, cards);
  if (rows < 0) return 130;
  summaryStream(target) << "backed up " << rowsWritten(rows, cards, options) << " of alias '" << aliasName << "' into "
                        << path << "\n";
  return 0;
}

}  // namespace

bool isExchangeCommand(const QString& command) {
  // Keep this list in step with runExchangeCommand, which takes every command it does not compare
  // by name for a backup.
  return command == QLatin1String("import") || command == QLatin1String("export") || command == QLatin1String("copy") ||
         command == QLatin1String("backup");
}

// An interrupt that a wait for a pipe or a FIFO heard ends the command with
// the failed read or write: it is a cancel all the same.
int runExchangeCommand(const QStringList& args) {
  // Done before any work, so that an interrupt in a slow opening is noted as well.
  catchInterrupts();
  const QString& command = args[0];
  try {
    if (command == QLatin1String("import")) return importCommand(args);
    if (command == QLatin1String("export")) return exportCommand(args);
    if (command == QLatin1String("copy")) return copyCommand(args);
    return backupCommand(args);
  } catch (const DatabaseError&) {
    // Without an interrupt it is a real failure, and the caller reports it. With one, the error is
    // taken as its result and replaced by the message and status of a cancel.
    if (!interrupted()) throw;
    const bool into = command == QLatin1String("import") || command == QLatin1String("copy");
    err() << "dbadmin: " << command << " interrupted; nothing was "
          << (command == QLatin1String("import") ? "imported"
              : into                             ? "copied"
                                                 : "written")
          << "\n";
    return 130;
  }
}

void exchangeUsage(QTextStream& stream) {
  stream << "  dbadmin import ALIAS FILE [TABLE]   read contacts from a .vcf or .csv file (all or nothing)\n"
            "        [--format vcf|csv] [--encoding NAME] [--delimiter ,|;|tab] [--skip-bad] [--keep-duplicates]\n"
            "  dbadmin export ALIAS FILE [TABLE]   write the rows to a .vcf (a card per person) or .csv file\n"
            "        [--format vcf|csv] [--vcard 3.0|4.0] [--delimiter ,|;|tab] [--one-per-row] [--force]\n"
            "  dbadmin copy FROM_ALIAS TO_ALIAS [TABLE]  copy every row (the target table is created when missing)\n"
            "        [--to-table T] [--append] [--skip-bad]\n"
            "  dbadmin backup ALIAS FILE [TABLE]   a consistent copy while others work: an SQLite file for an\n"
            "                                      SQLite alias, else a .vcf or .csv export\n"
            "  FILE '-' is standard input or output (give --format); TABLE is tab1 unless given (or --table T).\n";
}

}  // namespace admin
