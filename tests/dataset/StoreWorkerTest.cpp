// The store worker on its own, on a real SQLite store: in each lane only the
// newest waiting job runs, waiting jobs run in the order they were posted, a
// cancelled job's result or failure never arrives, and a job that fails
// soon after an interrupt (a server's cancel may land in the next query) is
// run again twice at most. Everything a job sends back arrives through the
// receiver's event loop.
#include "StoreTest.h"
#include "dataset/StoreWorker.h"
#include "dbengine/Engine.h"

#include <QCoreApplication>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using dataset::StoreWorker;

// A job that keeps the worker busy, reading the store again and again, until
// it is released or an interrupt makes the store throw.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool released = false;

  void hold(dbengine::TableStore& store) {
    {
      const std::lock_guard lock(mutex);
      started = true;
    }
    changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        const std::lock_guard lock(mutex);
        if (released) return;
      }
      if (std::chrono::steady_clock::now() > deadline) return;
      store.fetch(dbengine::FieldFilter{}, dbengine::Seek{}, 1000);
    }
  }
  void awaitStart() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return started; });
  }
  void release() {
    {
      const std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

struct Step {
  enum Kind {
    Hold,       // a Gate job in `lane`, running once this step ends
    HoldParts,  // the same, handing over the part "part" before it holds
    Post,       // a job answering `name` (or failing "<name> failed")
    Flaky,      // the same, throwing in its first `failures` runs
    Cancel,     // cancel(lane)
    CancelAll,  // cancel()
    Release,    // releases the Gate
  } kind;
  int lane = 0;
  QString name = {};
  bool cancelRunning = false;
  int failures = 0;
};

class StoreWorkerTest : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    addNumberedRows(2000);
  }

  StoreWorker::Opener opener() const {
    return [config = configPath()] { return dbengine::Engine(config).openTable("dbf", "tab1"); };
  }
};

TEST_P(StoreWorkerTest, NewestWinsCancelledNeverArrivesStrayInterruptsRerunTwiceAtMost) {
  constexpr int kAlways = 100;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    QStringList arrived;
    int flakyRuns = 0;  // runs of the Flaky job, when there is one
  };
  const std::vector<Case> cases = {
      {"the newest job waiting in a lane takes the place of the older",
       {{Step::Hold}, {Step::Post, 0, "a"}, {Step::Post, 0, "b"}, {Step::Release}},
       {"gate", "b"}},
      {"each lane keeps its newest; they run in the order posted",
       {{Step::Hold}, {Step::Post, 1, "c"}, {Step::Post, 0, "a"}, {Step::Post, 1, "d"}, {Step::Release}},
       {"gate", "a", "d"}},
      {"a running job cancelled: neither its result nor its failure arrives",
       {{Step::Hold}, {Step::Cancel, 0}, {Step::Post, 0, "after"}},
       {"after"}},
      {"a job posted to cancel the running one of its lane", {{Step::Hold}, {Step::Post, 0, "new", true}}, {"new"}},
      {"a job posted to cancel leaves the running one of another lane",
       {{Step::Hold}, {Step::Post, 1, "other", true}, {Step::Release}},
       {"gate", "other"}},
      {"a waiting job cancelled never runs",
       {{Step::Hold}, {Step::Post, 1, "w"}, {Step::Cancel, 1}, {Step::Release}},
       {"gate"}},
      {"cancelling every lane",
       {{Step::Hold}, {Step::Post, 1, "w"}, {Step::CancelAll}, {Step::Post, 1, "after"}},
       {"after"}},
      {"a part handed over arrives though its job is cancelled later",
       {{Step::HoldParts}, {Step::Cancel, 0}},
       {"part"}},
      {"failing just after an interrupt: run three times, then its failure arrives",
       {{Step::Hold}, {Step::Flaky, 0, "f", true, kAlways}},
       {"f failed"},
       3},
      {"failing once just after an interrupt: its second run answers",
       {{Step::Hold}, {Step::Flaky, 0, "f", true, 1}},
       {"f"},
       2},
      {"failing with no interrupt near: run once", {{Step::Flaky, 0, "f", false, kAlways}}, {"f failed"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QObject receiver;
    QStringList arrived;
    const auto gate = std::make_shared<Gate>();
    const auto flakyRuns = std::make_shared<std::atomic<int>>(0);
    {
      StoreWorker worker(opener(), &receiver);
      const auto failed = [&arrived](const QString& name) {
        return [&arrived, name](std::exception_ptr) { arrived << name + " failed"; };
      };
      for (const Step& step : c.steps) {
        switch (step.kind) {
          case Step::Hold:
            worker.post(
                step.lane,
                [gate](dbengine::TableStore& store) {
                  gate->hold(store);
                  return QStringLiteral("gate");
                },
                [&arrived](QString name) { arrived << name; }, failed("gate"), false);
            gate->awaitStart();
            break;
          case Step::HoldParts:
            worker.postInParts(
                step.lane,
                [gate](dbengine::TableStore& store, const auto& handOver) {
                  handOver(QStringLiteral("part"));
                  gate->hold(store);
                  return QStringLiteral("last");
                },
                [&arrived](QString part) { arrived << part; }, [&arrived](QString last) { arrived << last; },
                failed("parts"), false);
            gate->awaitStart();
            break;
          case Step::Post:
            worker.post(
                step.lane,
                [name = step.name](dbengine::TableStore& store) {
                  store.fetch(dbengine::FieldFilter{}, dbengine::Seek{}, 1);
                  return name;
                },
                [&arrived](QString name) { arrived << name; }, failed(step.name), step.cancelRunning);
            break;
          case Step::Flaky:
            worker.post(
                step.lane,
                [name = step.name, failures = step.failures, flakyRuns](dbengine::TableStore&) {
                  if (++*flakyRuns <= failures) throw std::runtime_error("flaky");
                  return name;
                },
                [&arrived](QString name) { arrived << name; }, failed(step.name), step.cancelRunning);
            break;
          case Step::Cancel:
            worker.cancel(step.lane);
            break;
          case Step::CancelAll:
            worker.cancel();
            break;
          case Step::Release:
            gate->release();
            break;
        }
      }
      for (int lane = 0; lane < StoreWorker::kLanes; ++lane) worker.waitIdle(lane);
      // A job that answers never waits for the test's release: one that
      // does shows in `arrived` as the gate's answer.
      gate->release();
      for (int lane = 0; lane < StoreWorker::kLanes; ++lane) worker.waitIdle(lane);
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(arrived, c.arrived);
    if (c.flakyRuns) {
      EXPECT_EQ(flakyRuns->load(), c.flakyRuns);
    }
  }
}

// An answer still queued when the worker and then its receiver go is
// dropped with the receiver (the table's background is destroyed in that
// order).
TEST_P(StoreWorkerTest, AnswersQueuedForAReceiverThatIsGoneAreDropped) {
  QStringList arrived;
  {
    QObject receiver;
    StoreWorker worker(opener(), &receiver);
    worker.post(
        0, [](dbengine::TableStore& store) { return store.count(dbengine::FieldFilter{}); },
        [&arrived](qint64 count) { arrived << QString::number(count); }, [](std::exception_ptr) {}, false);
    worker.waitIdle(0);
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(arrived.isEmpty());
}

// The worker belongs to the thread that made it; in the builds that run
// the tests, a call from another thread stops the program and names it.
TEST_P(StoreWorkerTest, ACallFromAnotherThreadStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QObject receiver;
  StoreWorker worker(opener(), &receiver);
  EXPECT_DEATH(std::thread([&] { worker.cancel(); }).join(),
               "StoreWorker::cancel: called on a thread that does not own it");
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreWorkerTest, ::testing::Values(testsupport::sqliteKind()), testsupport::kindName);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
