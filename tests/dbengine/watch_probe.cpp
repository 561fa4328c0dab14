// Figures for docs/dbengine.md (not run by ctest):
//
//   watch_probe latency CONFIG [ROUNDS]   time from an outside commit to changed()
//   watch_probe idle CONFIG [SECONDS]     CPU time of an idle watcher
//
// Both watch table tab1 of alias "dbf" in the configuration file CONFIG.
// latency writes through a second store object on the same table (a
// connection or file handle of its own, as another program has it),
// alternately adding and deleting a row, and waits for the watcher.
#include "dbengine/ChangeWatcher.h"
#include "dbengine/Engine.h"

#include <sys/resource.h>
#include <QBitArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int latency(const dbengine::Engine& engine, int rounds) {
  const auto store = engine.openTable("dbf", "tab1");
  const auto other = engine.openTable("dbf", "tab1");
  dbengine::ChangeWatcher* watcher = store->watchChanges();
  QElapsedTimer clock;
  qint64 signalled = -1;
  QEventLoop loop;
  QObject::connect(watcher, &dbengine::ChangeWatcher::changed, [&] {
    signalled = clock.nsecsElapsed();
    loop.quit();
  });
  QList<double> ms;
  std::optional<dbengine::Row> added;
  for (int round = 0; round < rounds; ++round) {
    // Commits land at any point of the watcher's interval.
    QThread::msleep(QRandomGenerator::global()->bounded(400));
    QCoreApplication::processEvents();
    signalled = -1;
    if (added) {
      other->remove(*added);
      added.reset();
    } else {
      added = other->insert({QStringLiteral("Пробный"), QStringLiteral("0")}, QBitArray(2, true));
    }
    clock.start();
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (signalled < 0) loop.exec();
    if (signalled < 0) {
      std::printf("round %d: no signal within 10 s\n", round);
      continue;
    }
    ms << double(signalled) / 1e6;
  }
  std::sort(ms.begin(), ms.end());
  if (ms.isEmpty()) return 1;
  std::printf("%lld rounds: median %.1f ms, 90%% %.1f ms, max %.1f ms\n", qlonglong(ms.size()), ms[ms.size() / 2],
              ms[ms.size() * 9 / 10], ms.last());
  return 0;
}

int idle(const dbengine::Engine& engine, int seconds) {
  const auto store = engine.openTable("dbf", "tab1");
  int reports = 0;
  QObject::connect(store->watchChanges(), &dbengine::ChangeWatcher::changed, [&] { ++reports; });
  const double before = cpuSeconds();
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  const double cpu = cpuSeconds() - before;
  const double wall = double(clock.elapsed()) / 1000;
  std::printf("idle %.0f s: CPU %.1f ms = %.4f%% of one core; %d signals\n", wall, cpu * 1000, 100 * cpu / wall,
              reports);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: watch_probe latency|idle CONFIG [N]\n");
    return 2;
  }
  const dbengine::Engine engine(args[2]);
  if (args[1] == QLatin1String("latency")) return latency(engine, args.value(3, "20").toInt());
  return idle(engine, args.value(3, "60").toInt());
}
