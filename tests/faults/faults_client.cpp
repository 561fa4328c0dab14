// A client of the contact table for the crash, concurrency and fault tests:
// it opens "tab1" of the alias "dbf" (DBENGINE_CONFIG names the alias file)
// through Table1 and the phone book's commands, as the window does.
//
//   faults_client work SEED       a stream of Adds, grid edits and Deletes
//                                 until killed
//   faults_client add PREFIX N    N Adds named "PREFIX N-i", then exits
//   faults_client steps           one step per input line, one answer each
//
// Output is one tab-separated line per event, flushed at once, so that a
// kill loses nothing the client had reported. `work` writes
//   begin  add     NAME TEL
//   begin  edit    OLDNAME NEWNAME NEWTEL
//   begin  delete  NAME
// before an operation reaches the store and "done" once it returned.
#include "dataset/Table.h"
#include "dbengine/Error.h"
#include "phonebook/Commands.h"
#include "phonebook/ContactTable.h"

#include <sys/resource.h>
#include <QCoreApplication>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <random>

namespace {

void say(const QStringList& fields) {
  QString line = fields.join(u'\t');
  line.replace(u'\n', QStringLiteral("\\n"));
  std::fputs(line.toUtf8().append('\n').constData(), stdout);
  std::fflush(stdout);
}

void openContactTable(dataset::Table& table) {
  table.setObjectName(QStringLiteral("Table1"));
  phonebook::bindContactTable(table);
  table.open();
}

QString fieldText(dataset::Table& table, const QString& field) { return table.FieldByName(field).AsString(); }

// --- work ------------------------------------------------------------------

class Workload {
 public:
  explicit Workload(unsigned seed) : seed_(seed), random_(seed) {}

  void run(dataset::Table& table) {
    for (;;) {
      const qint64 rows = table.recordCount();
      const int dice = pick(100);
      if (rows == 0 || dice < 50)
        add(table);
      else if (dice < 80)
        edit(table, rows);
      else
        remove(table, rows);
    }
  }

 private:
  int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }
  QString nextName() { return QStringLiteral("Иванов Пётр %1.%2").arg(seed_).arg(++serial_); }
  QString nextPhone() { return QStringLiteral("+7 495 %1-%2").arg(seed_).arg(serial_); }

  void add(dataset::Table& table) {
    QString name = nextName(), phone = nextPhone();
    say({"begin", "add", name, phone});
    phonebook::addContact(table, name, phone);
    say({"done"});
  }

  // As the grid does it: typing into the current row starts the edit; the
  // row is posted explicitly (Enter) or by moving to another row.
  void edit(dataset::Table& table, qint64 rows) {
    table.setCurrentRow(pick(int(rows)));
    const QString old = fieldText(table, phonebook::kNameField);
    const QString name = nextName(), phone = nextPhone();
    say({"begin", "edit", old, name, phone});
    table.edit();
    table.FieldByName(QStringLiteral("NAME")).setAsString(name);
    table.FieldByName(QStringLiteral("TEL")).setAsString(phone);
    if (rows > 1 && pick(2) == 0)
      table.setCurrentRow(table.currentRow() == 0 ? 1 : 0);
    else
      table.Post();
    say({"done"});
  }

  void remove(dataset::Table& table, qint64 rows) {
    table.setCurrentRow(pick(int(rows)));
    say({"begin", "delete", fieldText(table, phonebook::kNameField)});
    phonebook::deleteContact(table);
    say({"done"});
  }

  unsigned seed_;
  std::mt19937 random_;
  int serial_ = 0;
};

// --- add -------------------------------------------------------------------

int addMany(dataset::Table& table, const QString& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    QString name = QStringLiteral("%1-%2").arg(prefix).arg(i), phone = QStringLiteral("%1").arg(i);
    phonebook::addContact(table, name, phone);
  }
  say({"added", QString::number(count)});
  return 0;
}

// --- steps -----------------------------------------------------------------

QString stateName(dataset::Table::State state) {
  switch (state) {
    case dataset::Table::State::Closed:
      return QStringLiteral("inactive");
    case dataset::Table::State::Browsing:
      return QStringLiteral("browse");
    case dataset::Table::State::Editing:
      return QStringLiteral("edit");
    case dataset::Table::State::Inserting:
      return QStringLiteral("insert");
  }
  return {};
}

// Sets the soft limit on the size of any file this process writes; writing
// past it then fails with EFBIG, as on a full disk. The hard limit stays, so
// the limit can be lifted again.
void limitFileSize(rlim_t bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Every step answers "ok" with its results, or "error", the error's class
// and its message.
using Step = std::function<QStringList(dataset::Table&, const QStringList&)>;

const std::map<QString, Step>& steps() {
  static const std::map<QString, Step> table = {
      {"open",
       [](dataset::Table& t, const QStringList&) {
         openContactTable(t);
         return QStringList{};
       }},
      {"close",
       [](dataset::Table& t, const QStringList&) {
         t.close();
         return QStringList{};
       }},
      {"add",
       [](dataset::Table& t, const QStringList& a) {
         QString name = a.value(1), phone = a.value(2);
         phonebook::addContact(t, name, phone);
         return QStringList{};
       }},
      {"edit",
       [](dataset::Table& t, const QStringList& a) {
         t.setCurrentRow(a.value(1).toLongLong());
         t.edit();
         t.FieldByName(a.value(2)).setAsString(a.value(3));
         return QStringList{};
       }},
      {"set",
       [](dataset::Table& t, const QStringList& a) {
         t.FieldByName(a.value(1)).setAsString(a.value(2));
         return QStringList{};
       }},
      {"post",
       [](dataset::Table& t, const QStringList&) {
         t.Post();
         return QStringList{};
       }},
      {"cancel",
       [](dataset::Table& t, const QStringList&) {
         t.cancel();
         return QStringList{};
       }},
      {"delete",
       [](dataset::Table& t, const QStringList& a) {
         t.setCurrentRow(a.value(1).toLongLong());
         phonebook::deleteContact(t);
         return QStringList{};
       }},
      {"search",
       [](dataset::Table& t, const QStringList& a) {
         phonebook::searchContacts(t, a.value(1));
         return QStringList{};
       }},
      {"refresh",
       [](dataset::Table& t, const QStringList&) {
         t.refresh();
         return QStringList{};
       }},
      {"state", [](dataset::Table& t, const QStringList&) { return QStringList{stateName(t.state())}; }},
      {"count", [](dataset::Table& t, const QStringList&) { return QStringList{QString::number(t.recordCount())}; }},
      {"rows",
       [](dataset::Table& t, const QStringList&) {
         QStringList values;
         const qint64 rows = t.recordCount();
         for (qint64 row = 0; row < rows; ++row)
           for (int field = 0; field < t.fieldCount(); ++field) values << t.value(row, field).toString();
         return values;
       }},
      {"limit",
       [](dataset::Table&, const QStringList& a) {
         limitFileSize(a.value(1).toULongLong());
         return QStringList{};
       }},
      {"unlimit",
       [](dataset::Table&, const QStringList&) {
         limitFileSize(RLIM_INFINITY);
         return QStringList{};
       }},
  };
  return table;
}

// The error's class, as the reports name it.
QString errorClass(const dbengine::DatabaseError& e) {
  return dynamic_cast<const dbengine::EngineError*>(&e) ? "EngineError" : "DatabaseError";
}

QStringList runStep(dataset::Table& table, const QStringList& words) {
  const auto step = steps().find(words.value(0));
  if (step == steps().end()) return {"error", "usage", "unknown step " + words.value(0)};
  try {
    return QStringList{"ok"} + step->second(table, words);
  } catch (const dbengine::DatabaseError& e) {
    return {"error", errorClass(e), e.message()};
  } catch (const std::exception& e) {
    return {"error", "std::exception", QString::fromUtf8(e.what())};
  }
}

int runSteps(dataset::Table& table) {
  char buffer[1 << 16];
  while (std::fgets(buffer, sizeof buffer, stdin)) {
    QString line = QString::fromUtf8(buffer);
    if (line.endsWith(u'\n')) line.chop(1);
    say(runStep(table, line.split(u'\t')));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // A write past the file-size limit must fail with EFBIG, not end the run.
  std::signal(SIGXFSZ, SIG_IGN);
  const QStringList args = app.arguments().mid(1);
  dataset::Table table;
  try {
    if (args.value(0) == QLatin1String("steps")) return runSteps(table);
    openContactTable(table);
    if (args.value(0) == QLatin1String("work")) Workload(args.value(1).toUInt()).run(table);
    if (args.value(0) == QLatin1String("add")) return addMany(table, args.value(1), args.value(2).toInt());
  } catch (const dbengine::DatabaseError& e) {
    say({"error", errorClass(e), e.message()});
    return 1;
  }
  std::fputs("usage: faults_client work SEED | add PREFIX N | steps\n", stderr);
  return 2;
}
