// The window thread's side of a table's reads in the background.
//
// What a view shows and nobody waits for is read on connections of the
// background's own, two StoreWorkers, which a server's connections leave
// when idle (ReadPolicy::closesIdleConnections):
//   - the counter counts a view beside the reads, for the scroll bar, and
//     re-reads what is shown after a change notice (the counts of a re-read
//     are what takes its time);
//   - the reader reads the rows a view asks for. Where the store takes
//     marks and the view is large, it then counts the view once more with
//     marks (every ReadPolicy::kMarkEvery-th row id): its store then starts
//     a jump into the view from the nearest mark (TableStore::countMarked),
//     which only the store that counted can do; rows asked for meanwhile
//     wait for that count. The marked count starts when the plain one is
//     in, not beside it: two scans of one file at once slow the plain count.
//
// This side merges the requests of one pass of the event loop, plans and
// posts them, takes what comes back into the view's StoredRows unless it no
// longer belongs to the view (ViewStamp), and keeps the first failure for
// the next operation the user starts: reading rests until that operation
// takes it (takeError), and failures of the requests sent before it was
// taken are the same fault, already told. It reports to its Listener and
// never calls the table.
//
// Threads: the window's thread only, where the table lives; the workers'
// work captures values and runs on their threads, their continuations run
// here. Made at the table's first request after it opens and destroyed as
// it closes: while one lives, the table is open. A Listener's report may
// close the table, destroying this; nothing here is touched after a report
// that finds it gone.
#pragma once

#include "dataset/ReadPolicy.h"
#include "dataset/Reread.h"
#include "dataset/StoreWorker.h"
#include "dataset/StoredRows.h"
#include "dataset/ThreadCheck.h"
#include "dataset/ViewStamp.h"
#include "dbengine/TableStore.h"

#include <QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace dataset {

class BackgroundReads {
 public:
  // The view the reads are for.
  class Listener {
   public:
    // --- Asked as requests are planned --------------------------------------
    virtual ViewStamp stamp() const = 0;
    // The view row of the pending row, whose values the view holds itself.
    virtual std::optional<qint64> pendingRow() const = 0;
    // Rows in the view (asked once its count is known).
    virtual qint64 viewRowCount() const = 0;
    // How long this thread may read for at once (Table::foregroundTime).
    virtual std::chrono::microseconds foregroundTime() const = 0;
    // Whether an operation waits for the view's store now (while this
    // thread answers the window): requests are sent once it is done.
    virtual bool storeBusy() const = 0;

    // --- Told as answers are taken ------------------------------------------
    // `count` rows of `read` are in the stored rows now.
    virtual void rowsTaken(const StoredRows::Read& read, qint64 count) = 0;
    // The stored rows hold the view's count now, counted or read to the end.
    virtual void countKnown() = 0;
    // The re-read sent has come back; with `again`, a change notice came
    // while it was under way.
    virtual void rereadArrived(Reread reread, bool again) = 0;
    // The re-read sent failed.
    virtual void rereadFailed(bool again) = 0;
    // A re-read that a write cancelled is wanted again.
    virtual void rereadDue() = 0;

   protected:
    ~Listener() = default;
  };

  // `store` is the window's own connection, read here for a moment where
  // the policy says so; `rows` the view's stored rows. Both, and `view`,
  // outlive this.
  BackgroundReads(const StoreWorker::Opener& open, dbengine::TableStore& store, StoredRows& rows, Listener& view);
  ~BackgroundReads();
  BackgroundReads(const BackgroundReads&) = delete;
  BackgroundReads& operator=(const BackgroundReads&) = delete;

  // --- As the table opens ------------------------------------------------------
  // Connects the counter now (ReadPolicy::connectsCounterAtOpen).
  void connectCounter();
  // Connects the reader from the event loop, after the window's first paint.
  void connectReader();

  // --- Requests ------------------------------------------------------------------
  // The view rows `first`..`last` not read yet; sent from the event loop,
  // merged with the other requests made before it.
  void requestRows(qint64 first, qint64 last);
  // The view's count, sent from the event loop: the view asking is being
  // shown, and starting threads, or counting for a moment here, can wait.
  void requestCount();
  // Waits for a count of this view under way, rather than counting again
  // here: it has a head start. Sets the stored rows' count when it holds.
  void awaitCount();
  // Cancels what is being read (kept wanted, asked again by resume()): a
  // write must not wait for a reader.
  void pause();
  void resume();
  // Forgets every request: the view they were for is gone.
  void dropRequests();

  // --- Failures ------------------------------------------------------------------
  bool hasError() const { return error_ != nullptr; }
  // The failure kept, if any, and reading resumes.
  std::exception_ptr takeError();

  // --- The re-read after a change notice -----------------------------------------
  // Whether one is under way or wanted after the one under way.
  bool rereadUnderWay() const { return rereading_ || rereadAgain_; }
  // True when one is under way: another then goes once it is back.
  bool deferReread();
  // Sends the re-read `plan` to the counter, which reads and compares there.
  void sendReread(RereadPlan plan);
  // Forgets the re-read under way: what is read now covers it.
  void dropReread();

 private:
  enum Lane { CountLane, RowsLane, RereadLane = RowsLane };

  // The counter's latest plain count, left by its thread for awaitCount();
  // shared with the counting work, under its mutex.
  struct Counted {
    std::mutex mutex;
    std::optional<std::pair<ViewStamp, qint64>> value;
  };

  void queueRowRequest();
  void sendRowRequest();
  std::optional<StoredRows::Read> readForAMoment(const StoredRows::Read& read, const ViewStamp& stamp);
  void rowsArrived(const StoredRows::Read& read, const ViewStamp& stamp, QList<dbengine::Row> found);
  void partArrived(const StoredRows::Read& part, const ViewStamp& stamp, QList<dbengine::Row> found);
  // False when a report closed the table.
  bool takeRows(const StoredRows::Read& read, const ViewStamp& stamp, QList<dbengine::Row> found);
  // The view's count; an unfiltered view is first counted here for up to
  // `atOnce` where the store can (TableStore::countWithin).
  void sendCountRequest(std::chrono::microseconds atOnce = {});
  void countArrived(const ViewStamp& stamp, qint64 counted);
  // False when a report closed the table.
  bool settleCount(qint64 counted);
  void sendMarkedCount();
  // Keeps the failure of a request sent in `epoch` (see epoch_).
  void keepError(std::exception_ptr error, quint64 epoch);
  void rereadArrived(quint64 serial, Reread reread);
  void rereadFailed(quint64 serial);
  // Runs `take` now, or once no operation of the table waits for its
  // store (Listener::storeBusy), after the answers that came before it.
  void takeWhenFree(std::function<void()> take);
  void takeDeferred();

  // All below: the window's thread only.
  ThreadCheck owner_;
  dbengine::TableStore& store_;
  StoredRows& rows_;
  Listener& view_;
  const ReadPolicy policy_;
  // False once this is destroyed: held across a report, which may close
  // the table.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // View rows a view asked for, merged until the request is sent.
  std::optional<std::pair<qint64, qint64>> wanted_;
  bool requestQueued_ = false;
  std::optional<StoredRows::Read> reading_;  // the read sent and not back yet
  bool countWanted_ = false;
  bool countQueued_ = false;
  std::optional<quint64> counting_;  // the generation of the count sent and not back yet
  std::exception_ptr error_;         // kept for the next operation
  // Counts the failures taken: the requests sent before one was taken
  // fail for the same cause, which the user has been told.
  quint64 epoch_ = 0;
  // The change notice's re-read sent and not back (its serial), and
  // whether another notice came meanwhile.
  std::optional<quint64> rereading_;
  quint64 rereadSerial_ = 0;
  bool rereadAgain_ = false;
  // Answers that came while an operation waited for the store.
  std::vector<std::function<void()>> deferred_;

  // Members go in reverse: the workers are joined before the receiver
  // drops what they queued, and the counted slot outlives both.
  const std::shared_ptr<Counted> counted_ = std::make_shared<Counted>();
  QObject receiver_;
  std::unique_ptr<StoreWorker> counter_;
  std::unique_ptr<StoreWorker> reader_;
};

}  // namespace dataset
