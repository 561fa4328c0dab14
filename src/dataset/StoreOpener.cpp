/*
 * Builds openers over the engine and retries an open while the server has no room. Each refusal
 * met here is noted in one process-wide time, which serverFullLately() compares with the clock.
 */
#include "dataset/StoreOpener.h"

#include "dbengine/Engine.h"
#include "dbengine/Error.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

namespace dataset {

StoreOpener engineOpener() {
  return [](const QString& alias, const QString& table) { return dbengine::Engine().openTable(alias, table); };
}

StoreOpener engineOpener(const QString& configPath) {
  return [configPath](const QString& alias, const QString& table) {
    return dbengine::Engine(configPath).openTable(alias, table);
  };
}

namespace {

// When a server last refused a connection, in ms of the steady clock.
std::atomic<qint64> lastFull{std::numeric_limits<qint64>::min() / 2};

qint64 nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void noteServerFull() { lastFull = nowMs(); }

// Before the first refusal lastFull is half the smallest qint64, so the difference is huge but
// does not overflow, and the answer is false.
bool serverFullLately() { return nowMs() - lastFull.load() < kCrowdedMs; }

std::unique_ptr<dbengine::TableStore> openWaitingForRoom(const StoreOpener& opener, const QString& alias,
                                                         const QString& table) {
  const QDeadlineTimer deadline(kRoomWaitAtOpenMs);
  int pauseMs = 20;
  for (;;) {
    try {
      return opener(alias, table);
    } catch (const dbengine::ServerFullError&) {
      noteServerFull();
      // Gives up, passing the refusal on, once the next pause would outlast the deadline. The
      // pauses run 20, 40, 80, 160, 320, then 500 ms.
      if (deadline.remainingTime() < pauseMs) throw;
    }
    QThread::msleep(pauseMs);
    pauseMs = std::min(2 * pauseMs, 500);
  }
}

}  // namespace dataset
