// phonebook_bench: fills benchmark tables and times one case of one variant.
//
//   phonebook_bench gen --config FILE --alias NAME --table T --rows N --seed S
//                       [--times K]   (the N rows K times over)
//   phonebook_bench case --config FILE --alias NAME --warm-alias NAME --table T
//                        --case CASE --variant ours|raw|stock [--reps N]
//                        [--min-seconds S] [--seed S] [--work-dir DIR]
//   phonebook_bench jump --config FILE --alias NAME --table T [--search TEXT]
//                        [--every K]
//   phonebook_bench findsetup --config FILE --alias NAME --table T
//   phonebook_bench findtimes --config FILE --alias NAME --table T --text TEXT [--reps N]
//
// `case` runs once on the warm-up alias (a small table, so that loading
// code and plugins is not counted), then at least --reps times on the
// measured one (more for a quick step, until S seconds of timed runs), each
// time with a fresh variant, and prints one JSON line: the seconds of
// every repetition and the process's peak resident memory. bench/run starts
// one process per case and variant, so the memory figures stay apart. The
// cases import and export (Transfer.h) work in the folder --work-dir.
#include "Contacts.h"
#include "Load.h"
#include "PgConnect.h"
#include "Rss.h"
#include "Transfer.h"
#include "Variant.h"

#include "dbengine/Engine.h"
#include "phonebook/ContactTable.h"

#include <QBitArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

constexpr double kDefaultMinSeconds = 0.05;
// How long after the list settles a timed step begins (see runOnce).
constexpr std::chrono::milliseconds kPauseBeforeActing{30};
constexpr int kMaxReps = 50;

struct Args {
  QString command;
  QHash<QString, QString> values;

  QString get(const QString& key) const {
    if (!values.contains(key)) throw std::runtime_error("missing --" + key.toStdString());
    return values.value(key);
  }
};

Args parse(const QStringList& arguments) {
  if (arguments.size() < 2) throw std::runtime_error("usage: phonebook_bench gen|case --key value ...");
  Args args{arguments.at(1), {}};
  for (qsizetype i = 2; i + 1 < arguments.size(); i += 2) {
    if (!arguments.at(i).startsWith(QStringLiteral("--")))
      throw std::runtime_error("unexpected argument " + arguments.at(i).toStdString());
    args.values.insert(arguments.at(i).mid(2), arguments.at(i + 1));
  }
  return args;
}

Target target(const dbengine::Engine& engine, const QString& alias, const QString& table) {
  return {engine.alias(alias), table};
}

VariantFactory factory(const QString& variant, const QString& driver) {
  if (variant == QLatin1String("ours")) return makeOurs;
  if (variant == QLatin1String("raw")) {
    if (driver == QLatin1String("sqlite")) return makeRawSqlite;
    if (driver == QLatin1String("postgres")) return makeRawPostgres;
    if (driver == QLatin1String("xbase")) return makeRawXbase;
  }
  if (variant == QLatin1String("stock")) {
    if (driver == QLatin1String("sqlite")) return makeStockSqlite;
    if (driver == QLatin1String("postgres")) return makeStockPostgres;
  }
  throw std::runtime_error("no variant '" + variant.toStdString() + "' for driver '" + driver.toStdString() + "'");
}

// Another program adds a row to the table, through a connection of its own.
void addElsewhere(const Target& where) {
  const std::unique_ptr<dbengine::TableStore> store = dbengine::Engine().openTable(where.alias.name, where.table);
  const QList<dbengine::FieldDesc>& fields = store->fields();
  QList<QVariant> values(fields.size());
  QBitArray assigned(int(fields.size()));
  for (int i = 0; i < fields.size(); ++i) {
    const QString field = fields[i].name.toUpper();
    if (field != QLatin1String("NAME") && field != QLatin1String("TEL")) continue;
    values[i] = field == QLatin1String("NAME") ? kAddedName : kAddedPhone;
    assigned.setBit(i);
  }
  store->insert(values, assigned);
}

// Runs `name` on a fresh variant; returns the seconds of its timed step and
// the answer (a count, or -1).
std::pair<double, std::int64_t> runOnce(const QString& name, const VariantFactory& make, const Target& where) {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<Variant> variant = make(where);
  std::int64_t answer = -1;
  auto start = Clock::now();
  variant->open();
  const bool finds = name.startsWith(QLatin1String("find_"));
  if (finds) variant->prepareFind();
  if (name != QLatin1String("open")) {
    if (name != QLatin1String("count")) {
      variant->settle();
      // A user acts a moment after the list shows. Without the pause a
      // variant that settled on this thread would start its step warm,
      // and one that waited for its background would start cold.
      std::this_thread::sleep_for(kPauseBeforeActing);
    }
    start = Clock::now();
    if (name == QLatin1String("count"))
      answer = variant->count();
    else if (name == QLatin1String("search_exact"))
      answer = variant->search(kExactName);
    else if (name == QLatin1String("search_prefix"))
      answer = variant->search(kPrefixSearch);
    else if (name == QLatin1String("move_last"))
      answer = variant->moveLast();
    else if (name == QLatin1String("add"))
      variant->add(kAddedName, kAddedPhone);
    else if (name == QLatin1String("delete"))
      variant->deleteCurrent();
    else if (name == QLatin1String("find_name"))
      answer = variant->find(kFindName);
    else if (name == QLatin1String("find_number"))
      answer = variant->find(kFindNumber);
    else if (name == QLatin1String("find_rare"))
      answer = variant->find(kFindRare);
    else if (name == QLatin1String("refresh")) {
      addElsewhere(where);
      start = Clock::now();
      answer = variant->refresh();
    } else
      throw std::runtime_error("unknown case '" + name.toStdString() + "'");
  }
  const double seconds = variant->busySeconds().value_or(std::chrono::duration<double>(Clock::now() - start).count());
  variant.reset();
  return {seconds, answer};
}

int runCase(const Args& args) {
  const dbengine::Engine engine(args.get(QStringLiteral("config")));
  const QString table = args.get(QStringLiteral("table"));
  const Target measured = target(engine, args.get(QStringLiteral("alias")), table);
  const Target warm = target(engine, args.get(QStringLiteral("warm-alias")), table);
  const QString name = args.get(QStringLiteral("case"));
  const VariantFactory make =
      isTransferCase(name) ? VariantFactory() : factory(args.get(QStringLiteral("variant")), measured.alias.driver);
  const int reps = args.values.value(QStringLiteral("reps"), QStringLiteral("1")).toInt();
  const double minSeconds =
      args.values.value(QStringLiteral("min-seconds"), QString::number(kDefaultMinSeconds)).toDouble();

  const QString variantName = args.get(QStringLiteral("variant"));
  const std::uint64_t seed = args.values.value(QStringLiteral("seed"), QStringLiteral("1")).toULongLong();
  const QString workDir = args.values.value(QStringLiteral("work-dir"), QDir::tempPath());
  const bool transfer = isTransferCase(name);
  const auto once = [&](const Target& where) {
    return transfer ? runTransfer(name, variantName, where, seed, workDir) : runOnce(name, make, where);
  };
  if (transfer) {
    prepareTransfer(name, warm, seed, workDir);
    prepareTransfer(name, measured, seed, workDir);
  }

  once(warm);
  // Quick steps repeat until they have run for a while, so that a median
  // of microseconds is not one scheduler tick's noise.
  QStringList seconds;
  std::int64_t answer = -1;
  double total = 0;
  for (int i = 0; i < reps || (total < minSeconds && i < kMaxReps); ++i) {
    const auto [s, a] = once(measured);
    seconds << QString::number(s, 'g', 6);
    total += s;
    answer = a;
  }
  std::printf("{\"seconds\": [%s], \"answer\": %lld, \"rss_mb\": %.1f}\n",
              qPrintable(seconds.join(QStringLiteral(", "))), static_cast<long long>(answer), peakRssMb());
  return 0;
}

int generate(const Args& args) {
  const dbengine::Engine engine(args.get(QStringLiteral("config")));
  const QString alias = args.get(QStringLiteral("alias"));
  const QString table = args.get(QStringLiteral("table"));
  engine.createTable(alias, table, phonebook::contactTableDescription());
  const Target where = target(engine, alias, table);
  const std::int64_t rows = args.get(QStringLiteral("rows")).toLongLong();
  const std::uint64_t seed = args.get(QStringLiteral("seed")).toULongLong();
  const int times = args.values.value(QStringLiteral("times"), QStringLiteral("1")).toInt();
  if (times < 1) throw std::runtime_error("--times must be at least 1");
  if (where.alias.driver == QLatin1String("sqlite"))
    loadSqlite(where, rows, seed, times);
  else if (where.alias.driver == QLatin1String("postgres"))
    loadPostgres(where, rows, seed, times);
  else if (where.alias.driver == QLatin1String("xbase"))
    loadXbase(where, rows, seed, times);
  else
    throw std::runtime_error("no loader for driver '" + where.alias.driver.toStdString() + "'");
  return 0;
}

// What a jump into the middle of a view costs the store: the first screen
// (before the count), the count, the read of the middle window from the top and from the first screen's last
// row (where the table starts it after a search), a step on from there;
// then the same after countMarked(). One JSON line of milliseconds.
int jump(const Args& args) {
  using Clock = std::chrono::steady_clock;
  const dbengine::Engine engine(args.get(QStringLiteral("config")));
  std::unique_ptr<dbengine::TableStore> store =
      engine.openTable(args.get(QStringLiteral("alias")), args.get(QStringLiteral("table")));
  QString text = args.values.value(QStringLiteral("search"));
  const bool prefix = text.endsWith(u'*');
  if (prefix) text.chop(1);
  const dbengine::FieldFilter filter =
      text.isEmpty() ? dbengine::FieldFilter{} : dbengine::FieldFilter{0, text, prefix};
  const qint64 every = args.values.value(QStringLiteral("every"), QStringLiteral("1024")).toLongLong();
  QStringList out;
  const auto time = [&](const char* name, auto&& step) {
    const auto start = Clock::now();
    step();
    out << QStringLiteral("\"%1\": %2")
               .arg(QLatin1String(name))
               .arg(std::chrono::duration<double, std::milli>(Clock::now() - start).count(), 0, 'f', 2);
  };
  QList<dbengine::Row> firstScreen;
  time("first_screen", [&] { firstScreen = store->fetch(filter, {}, 32); });
  qint64 count = 0;
  time("count", [&] { count = store->count(filter); });
  if (firstScreen.isEmpty()) throw std::runtime_error("the view is empty");
  const qint64 middle = count / 2;
  const dbengine::RowId lastOnScreen = firstScreen.last().id;
  dbengine::RowId atMiddle;
  const auto reads = [&](const char* suffix) {
    const std::string s(suffix);
    time(("middle_from_top" + s).c_str(), [&] {
      store->fetch(filter, {dbengine::Direction::Forward, {}, middle}, 32);
    });
    time(("middle_from_screen" + s).c_str(), [&] {
      atMiddle = store->fetch(filter, {dbengine::Direction::Forward, lastOnScreen, middle - 32}, 32).value(0).id;
    });
    time(("step_on" + s).c_str(), [&] { store->fetch(filter, {dbengine::Direction::Forward, atMiddle, 0}, 32); });
  };
  reads("");
  time("count_marked", [&] { store->countMarked(filter, every); });
  reads("_marked");
  std::printf("{\"rows\": %lld, %s}\n", static_cast<long long>(count), qPrintable(out.join(QStringLiteral(", "))));
  return 0;
}

// The find window's first screen for `--text`, as the find cases time it,
// on a fresh variant each time: one JSON line of milliseconds.
int findTimes(const Args& args) {
  const dbengine::Engine engine(args.get(QStringLiteral("config")));
  const Target where = target(engine, args.get(QStringLiteral("alias")), args.get(QStringLiteral("table")));
  const QString text = args.get(QStringLiteral("text"));
  const int reps = args.values.value(QStringLiteral("reps"), QStringLiteral("3")).toInt();
  QStringList times;
  std::int64_t answer = -1;
  for (int i = 0; i < reps; ++i) {
    std::unique_ptr<Variant> ours = makeOurs(where);
    ours->open();
    ours->prepareFind();
    ours->settle();  // the window's count, which reads the table too, is in
    std::this_thread::sleep_for(kPauseBeforeActing);
    const auto start = std::chrono::steady_clock::now();
    answer = ours->find(text);
    times << QString::number(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), 'f', 2);
  }
  std::printf("{\"text\": \"%s\", \"first_screen_ms\": [%s], \"answer\": %lld}\n", qPrintable(text),
              qPrintable(times.join(QStringLiteral(", "))), static_cast<long long>(answer));
  return 0;
}

// Readies a table for the find cases on an index and prints one JSON line:
// on SQLite and PostgreSQL the find index made (`dbadmin index`), its build
// time and size, and the table's size before it; on PostgreSQL also the
// pg_trgm index on name that a user would make by hand for ILIKE. On a .dbf
// file, which has no index, the time to read the file once (the best of
// five), which a find's scan is measured against.
int findSetup(const Args& args) {
  using Clock = std::chrono::steady_clock;
  const dbengine::Engine engine(args.get(QStringLiteral("config")));
  const Target where = target(engine, args.get(QStringLiteral("alias")), args.get(QStringLiteral("table")));
  const auto seconds = [](Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
  };
  if (where.alias.driver == QLatin1String("xbase")) {
    QFile file(QDir(where.alias.path(QStringLiteral("path"))).filePath(where.table + QStringLiteral(".dbf")));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot open the .dbf file");
    QByteArray buffer(1024 * 1024, '\0');
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      file.seek(0);
      const auto start = Clock::now();
      while (file.read(buffer.data(), buffer.size()) > 0) {
      }
      best = std::min(best, seconds(start));
    }
    std::printf("{\"read_seconds\": %.6f, \"file_bytes\": %lld}\n", best, static_cast<long long>(file.size()));
    return 0;
  }
  std::unique_ptr<dbengine::TableStore> store = engine.openTable(where.alias.name, where.table);
  int name = -1, number = -1;
  for (int i = 0; i < store->fields().size(); ++i) {
    if (store->fields()[i].name.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0) name = i;
    if (store->fields()[i].name.compare(QLatin1String("tel"), Qt::CaseInsensitive) == 0) number = i;
  }
  qint64 tableBytes = -1;
  double handSeconds = -1;
  qint64 handBytes = -1;
  PGconn* pg = nullptr;
  const auto pgValue = [&](const char* sql) {
    PGresult* r = PQexec(pg, sql);
    const ExecStatusType status = PQresultStatus(r);
    std::string value = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : std::string();
    PQclear(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
      throw std::runtime_error(std::string(sql) + ": " + PQerrorMessage(pg));
    return value;
  };
  if (where.alias.driver == QLatin1String("postgres")) {
    pg = connectAlias(where.alias);
    if (PQstatus(pg) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(pg));
    tableBytes = std::stoll(pgValue("SELECT pg_total_relation_size('tab1')"));
  } else {
    tableBytes = QFileInfo(where.alias.path(QStringLiteral("path"))).size();
  }
  auto start = Clock::now();
  store->createFindIndex(name, number);
  const double built = seconds(start);
  const qint64 bytes = store->findIndexSize();
  if (pg) {
    pgValue("SET maintenance_work_mem = '256MB'");
    pgValue("CREATE EXTENSION IF NOT EXISTS pg_trgm");
    start = Clock::now();
    pgValue("CREATE INDEX tab1_by_hand_trgm ON tab1 USING gin (name gin_trgm_ops)");
    handSeconds = seconds(start);
    handBytes = std::stoll(pgValue("SELECT pg_relation_size('tab1_by_hand_trgm')"));
    pgValue("ANALYZE tab1");
    PQfinish(pg);
  }
  std::printf(
      "{\"index_seconds\": %.3f, \"index_bytes\": %lld, \"table_bytes\": %lld, \"hand_seconds\": %.3f, "
      "\"hand_bytes\": %lld}\n",
      built, static_cast<long long>(bytes), static_cast<long long>(tableBytes), handSeconds,
      static_cast<long long>(handBytes));
  return 0;
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    const bench::Args args = bench::parse(QCoreApplication::arguments());
    // The table component finds its aliases where the engine looks by default.
    qputenv("DBENGINE_CONFIG", args.get(QStringLiteral("config")).toLocal8Bit());
    if (args.command == QLatin1String("gen")) return bench::generate(args);
    if (args.command == QLatin1String("case")) return bench::runCase(args);
    if (args.command == QLatin1String("jump")) return bench::jump(args);
    if (args.command == QLatin1String("findsetup")) return bench::findSetup(args);
    if (args.command == QLatin1String("findtimes")) return bench::findTimes(args);
    throw std::runtime_error("unknown command " + args.command.toStdString());
  } catch (const std::exception& error) {
    std::cerr << "phonebook_bench: " << error.what() << '\n';
  }
  return 1;
}
