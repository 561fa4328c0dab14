// The find of the phone book, free of widgets: the text typed becomes a
// query (QueryText.h), the store answers it on a connection and a thread of
// its own, and the matches come in as they are found, kept best first.
//
// Typing never waits for the store: setQuery() returns at once, the newest
// query wins (the worker cancels the read of the one before, and whatever
// it still hands over is dropped), and matches arrive through the event
// loop in parts, the first as soon as a screen of them is found or a
// moment has passed. At most kMostMatches are kept; a query with more says
// so and stops reading.
//
// Owned by the window's thread; its worker's thread only runs the store.
#pragma once

#include "dataset/StoreOpener.h"
#include "dataset/StoreWorker.h"
#include "find/Match.h"
#include "find/QueryText.h"

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

namespace find {

class FindSession : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMostMatches = 1000;

  // Finds in `table` of `alias`, opened through `opener` at the first query.
  FindSession(dataset::StoreOpener opener, QString alias, QString table, QObject* parent = nullptr);
  ~FindSession() override;

  // Opens the session's store in the background and learns what it tells
  // of its find index, so that the first query waits for neither (the find
  // window calls it as it opens); isReady() tells when that is done.
  void prepare();
  bool isReady() const { return ready_; }
  // Reads `typed` and starts finding it, in place of the query before.
  void setQuery(const QString& typed);
  const QueryText& query() const { return query_; }

  // The matches found so far, best first (Match::before).
  const QList<Match>& matches() const { return matches_; }
  // Whether the store is still looking for more.
  bool isSearching() const { return searching_; }
  // Whether it stopped at kMostMatches with more to find.
  bool hasMore() const { return more_; }

  // How the store answers: from its find index, or by reading every row.
  enum class Reading { Unknown, Index, Scan, ScanOnly };
  Reading reading() const { return reading_; }

  // The one line under the list: the hint, the count, or the failure.
  QString status() const;
  // One line when the store reads every row for a find, saying so; empty
  // when an index answers (or nothing is known yet).
  QString readingNote() const;

 Q_SIGNALS:
  // matches() changed (rows came, or a new query began).
  void matchesChanged();
  // status() or readingNote() changed.
  void statusChanged();

 private:
  struct Found {
    dbengine::RowId id;
    QString name;
    QString number;
  };
  // Rows of one query as they came, the last part telling whether more
  // were left unread.
  struct Part {
    quint64 serial = 0;
    QList<Found> found;
    bool last = false;
    bool more = false;
    Reading reading = Reading::Unknown;
  };
  void arrived(const Part& part);
  void failed(quint64 serial, const QString& message);

  QString alias_;
  QString table_;
  QueryText query_;
  QList<Match> matches_;
  qint64 foundSoFar_ = 0;
  bool searching_ = false;
  bool ready_ = false;
  bool more_ = false;
  QString error_;
  Reading reading_ = Reading::Unknown;
  quint64 serial_ = 0;
  // The newest query's serial, read by the worker to stop an older one.
  std::shared_ptr<std::atomic<quint64>> latest_ = std::make_shared<std::atomic<quint64>>(0);
  dataset::StoreWorker worker_;  // last: joined before the rest goes
};

}  // namespace find
