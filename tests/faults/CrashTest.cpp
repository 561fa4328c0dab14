// Killing the program at random moments loses nothing it reported stored.
//
// The client runs a stream of Adds, grid edits and Deletes and reports each
// operation before it reaches the store and again once it returned. After
// every SIGKILL the store must pass its integrity check and hold exactly the
// contacts the reports say: every reported Post there, every reported Delete
// gone, and the one operation in flight either wholly done or not at all.
// FAULTS_SEED repeats a run.
#include "FaultTest.h"

#include <QRandomGenerator>
#include <csignal>
#include <optional>
#include <random>

namespace faults {

namespace {

constexpr int kKills = 60;
constexpr int kMaxRunMs = 120;  // how long a client works before the kill, at most
constexpr int kEarlyKillEvery = 8;

struct Operation {
  QStringList words;  // "add" NAME TEL | "edit" OLD NEW TEL | "delete" NAME
  void applyTo(Contacts& contacts) const {
    if (words[0] == QLatin1String("add")) contacts[words[1]] = words[2];
    if (words[0] == QLatin1String("edit")) {
      contacts.erase(words[1]);
      contacts[words[2]] = words[3];
    }
    if (words[0] == QLatin1String("delete")) contacts.erase(words[1]);
  }
};

// What a killed client reported: the operations that returned, and the one
// it had begun when it died.
struct Report {
  QList<Operation> done;
  std::optional<Operation> inFlight;
  QString error;
};

Report readReport(const QStringList& lines) {
  Report report;
  for (const QString& line : lines) {
    QStringList words = line.split(u'\t');
    if (words[0] == QLatin1String("begin")) {
      report.inFlight = Operation{words.mid(1)};
    } else if (words[0] == QLatin1String("done") && report.inFlight) {
      report.done << *report.inFlight;
      report.inFlight.reset();
    } else {
      report.error = line;
    }
  }
  return report;
}

// How `stored` differs from `expected`, contact by contact.
std::string difference(const Contacts& stored, const Contacts& expected) {
  std::string text;
  for (const auto& [name, phone] : expected) {
    const auto found = stored.find(name);
    if (found == stored.end())
      text += "\n  lost: " + name.toStdString();
    else if (found->second != phone)
      text += "\n  " + name.toStdString() + ": " + found->second.toStdString() + " instead of " + phone.toStdString();
  }
  for (const auto& [name, phone] : stored)
    if (!expected.count(name)) text += "\n  not expected: " + name.toStdString() + " | " + phone.toStdString();
  return text;
}

unsigned runSeed() {
  const QByteArray fixed = qgetenv("FAULTS_SEED");
  return fixed.isEmpty() ? QRandomGenerator::global()->generate() : fixed.toUInt();
}

class CrashTest : public FaultTest {};

TEST_P(CrashTest, EveryReportedWriteSurvivesAKill) {
  const unsigned seed = runSeed();
  SCOPED_TRACE("FAULTS_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  Contacts expected;
  int operations = 0, midOperation = 0;

  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    auto client = startClient({"work", QString::number(seed + unsigned(kill))});
    QStringList lines;
    // Mostly after the first report (the table is open and work has begun);
    // now and then at any moment from the start, opening included.
    if (kill % kEarlyKillEvery != 0) {
      const std::optional<QString> first = client->readLine(30000);
      ASSERT_TRUE(first) << "the client reported nothing";
      lines << *first;
    }
    sleepMs(std::uniform_int_distribution<int>(0, kMaxRunMs)(random));
    client->kill();
    lines << client->readToEnd(10000);
    ASSERT_EQ(client->wait(), 128 + SIGKILL) << "the client ended by itself: " << lines.join('\n').toStdString();

    const Report report = readReport(lines);
    ASSERT_TRUE(report.error.isEmpty()) << report.error.toStdString();
    for (const Operation& operation : report.done) operation.applyTo(expected);
    operations += int(report.done.size());
    midOperation += report.inFlight ? 1 : 0;
    Contacts ifDone = expected;
    if (report.inFlight) report.inFlight->applyTo(ifDone);

    const Contacts stored = checkedContacts();
    ASSERT_TRUE(stored == expected || stored == ifDone)
        << "stored, against the reports:" << difference(stored, expected)
        << (report.inFlight ? "\nor, with the operation in flight: " + report.inFlight->words.join(' ').toStdString()
                            : std::string());
    expected = stored;
  }
  RecordProperty("operations", operations);
  RecordProperty("killed_mid_operation", midOperation);
  RecordProperty("contacts", int(expected.size()));
  EXPECT_GT(operations, kKills) << "too few operations between the kills to test anything";
}

STORE_TEST_SUITE(CrashTest);

}  // namespace

}  // namespace faults
