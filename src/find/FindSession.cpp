/*
 * Turns each typed text into one background read and keeps its matches sorted as they arrive.
 * setQuery() resets the state on the window's thread and posts a find to the worker; its parts
 * come back to arrived(), its exception to failed(). The posted find works on copies and shares
 * only latest_, an atomic that tells it when it is outdated. Parts and failures carry the serial
 * of their query, and one that differs from serial_ is dropped.
 */
#include "find/FindSession.h"

#include "dbengine/Error.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace find {

namespace {

constexpr int kLane = 0;
constexpr int kPrepareLane = 1;
// The first part goes as soon as a screen of matches is found (the rows of
// a tall find window), or this long after the read began, and the part that
// fills the screen goes when it does; the next ones at most this often.
constexpr int kScreen = 32;
constexpr auto kFirstPartAfter = std::chrono::milliseconds(40);
constexpr auto kPartsEvery = std::chrono::milliseconds(100);

}  // namespace

FindSession::FindSession(dataset::StoreOpener opener, QString alias, QString table, QObject* parent)
    : QObject(parent),
      alias_(std::move(alias)),
      table_(std::move(table)),
      worker_([opener = std::move(opener), alias = alias_, table = table_] { return opener(alias, table); }, this) {}

// Serials begin at 1, so 0 belongs to no query: a read still running stops at the next row it
// finds, before worker_ joins its thread.
FindSession::~FindSession() { latest_->store(0); }

void FindSession::prepare() {
  // A finished query sets ready_ too, since it has opened the store and called findIndex() itself.
  if (ready_) return;
  // Its own lane, so that a query typed meanwhile does not take its place.
  // What the store tells of its index is learnt then too (a server's
  // catalog, asked once).
  worker_.post(
      kPrepareLane,
      [](dbengine::TableStore& store) {
        // A failure here is ignored and leaves ready_ false; a later query reports its own through
        // failed().
        store.findIndex();
        return true;
      },
      [this](bool) { ready_ = true; }, [](std::exception_ptr) {}, false);
}

void FindSession::setQuery(const QString& typed) {
  query_ = readQuery(typed);
  const quint64 serial = ++serial_;
  // Stored before the new find is posted, so that an older read gives up at its next row. reading_
  // is not reset below: readingNote() keeps its line until a part says otherwise.
  latest_->store(serial);
  matches_.clear();
  foundSoFar_ = 0;
  more_ = false;
  error_.clear();
  searching_ = query_.isQuery();
  if (!searching_) {
    // No new find goes out here to replace the running one, so it has to be cancelled by name.
    worker_.cancel(kLane);
    Q_EMIT matchesChanged();
    Q_EMIT statusChanged();
    return;
  }
  worker_.postInParts(
      kLane,
      [serial, query = query_, latest = latest_](dbengine::TableStore& store, auto handOver) {
        using Clock = std::chrono::steady_clock;
        const ContactFields fields = contactFields(store);
        const int name = fields.name;
        const int number = fields.number;
        dbengine::FindQuery storeQuery = query.storeQuery(name, number);
        // One row beyond the limit is asked for, because only its arrival proves there are more:
        // exactly 1000 matches leave more_ false, while the 1001st sets it and is not kept.
        storeQuery.atMost = kMostMatches + 1;
        QStringList fieldNames;
        for (const dbengine::FieldDesc& field : store.fields()) fieldNames << field.name;
        const dbengine::FindIndexInfo index = store.findIndex();
        // An index that can serve this very query gives Index. Failing that, an Unusable state
        // gives ScanOnly, whose note does not suggest creating an index, and anything else gives
        // Scan.
        Part part{serial,
                  {},
                  false,
                  false,
                  index.serves(storeQuery, fieldNames)                      ? Reading::Index
                  : index.state == dbengine::FindIndexInfo::State::Unusable ? Reading::ScanOnly
                                                                            : Reading::Scan};
        qint64 taken = 0;
        const auto began = Clock::now();
        auto sent = began;
        bool sentAny = false;
        store.find(storeQuery, [&](dbengine::Row row) {
          if (latest->load() != serial) return false;
          if (taken == kMostMatches) {
            part.more = true;
            return false;
          }
          ++taken;
          part.found.append(Found{row.id, row.values.value(name).toString(), row.values.value(number).toString()});
          // The part that fills the first screen goes at once, whatever
          // went before it.
          const auto now = Clock::now();
          // If the 5th row comes at 50 ms and is the first past 40 ms, it sends the first part;
          // the 32nd goes even 10 ms later, and after that 100 ms must pass between parts. The
          // clock is looked at only when a row comes, so held rows wait for the next one or for
          // the end.
          if (taken == kScreen || (sentAny ? now - sent >= kPartsEvery : now - began >= kFirstPartAfter)) {
            // The fresh part repeats the serial and the reading, as arrived() checks both in each
            // part.
            Part next{serial, {}, false, false, part.reading};
            handOver(std::exchange(part, std::move(next)));
            sent = now;
            sentAny = true;
          }
          return true;
        });
        // The last part goes back even when it is empty: arrived() ends the search only on it.
        part.last = true;
        return part;
      },
      [this](Part part) { arrived(part); },
      [this](Part part) {
        // Set whatever the serial, since the store is open by now even if the query is outdated.
        ready_ = true;
        arrived(part);
      },
      [this, serial](std::exception_ptr error) {
        try {
          std::rethrow_exception(error);
        } catch (const dbengine::DatabaseError& e) {
          failed(serial, e.message());
        } catch (const std::exception& e) {
          failed(serial, QString::fromLocal8Bit(e.what()));
        }
      },
      true);
  Q_EMIT matchesChanged();
  Q_EMIT statusChanged();
}

void FindSession::arrived(const Part& part) {
  if (part.serial != serial_) return;
  const bool readingChanged = part.reading != reading_;
  reading_ = part.reading;
  for (const Found& row : part.found) {
    // foundSoFar_ counts on across parts, so rows equal in rank, name and number stay in the order
    // the store gave them. Each row is inserted at its sorted place, and the list never needs
    // sorting again.
    Match match = makeMatch(query_, row.id, row.name, row.number, foundSoFar_++);
    const auto at = std::upper_bound(matches_.begin(), matches_.end(), match,
                                     [](const Match& a, const Match& b) { return a.before(b); });
    matches_.insert(at, std::move(match));
  }
  if (part.last) {
    searching_ = false;
    more_ = part.more;
  }
  if (!part.found.isEmpty()) Q_EMIT matchesChanged();
  // An empty last part still changes the line, from searching to a count or to nothing found.
  if (part.last || readingChanged || !part.found.isEmpty()) Q_EMIT statusChanged();
}

void FindSession::failed(quint64 serial, const QString& message) {
  if (serial != serial_) return;
  searching_ = false;
  // Matches that came before the failure stay in the list; status() shows the error in place of
  // their count.
  error_ = message.simplified();
  Q_EMIT statusChanged();
}

QString FindSession::status() const {
  if (!query_.isQuery()) return query_.hint;
  if (!error_.isEmpty()) return QStringLiteral("Поиск не удался: %1").arg(error_);
  const qsizetype n = matches_.size();
  if (searching_) return n == 0 ? QStringLiteral("Поиск…") : QStringLiteral("Найдено %1, поиск продолжается…").arg(n);
  if (more_) return QStringLiteral("Показаны первые %1 совпадений: уточните запрос").arg(n);
  return n == 0 ? QStringLiteral("Ничего не найдено") : QStringLiteral("Найдено: %1").arg(n);
}

QString FindSession::readingNote() const {
  switch (reading_) {
    case Reading::Scan:
      return QStringLiteral("Без индекса поиск читает всю книжку и идёт медленнее; индекс создаёт «dbadmin index %1»")
          .arg(alias_);
    case Reading::ScanOnly:
      return QStringLiteral("Это хранилище без индекса: поиск читает всю книжку и идёт медленнее");
    case Reading::Index:
    case Reading::Unknown:
      break;
  }
  return {};
}

}  // namespace find
