// The real dbadmin binary in a private XDG environment.
#include "SqliteFixture.h"

#include <sys/resource.h>
#include <unistd.h>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>

namespace {

// Every test gets its own temporary folder, with the configuration and the data in separate
// branches of it. `run` hands the branches to the program through XDG variables, while the tests
// look at the same files directly or open them with an Engine. `dataHome` is read at each run, so
// a test may change it first, but `defaultDb` keeps the path worked out in SetUp.
class Dbadmin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    configPath = dir.filePath("config/dbengine/aliases.ini");
    dataHome = dir.filePath("data");
    defaultDb = dataHome + "/phonebook/phonebook.db";
  }

  struct Result {
    int exitCode;
    QString output;
  };

  // `fileSizeLimit` > 0 limits every file dbadmin writes to that many
  // bytes: writing past it fails as on a full disk.
  Result run(const QStringList& args, rlim_t fileSizeLimit = 0) {
    QProcess process;
    if (fileSizeLimit > 0)
      process.setChildProcessModifier([fileSizeLimit] {
        // The default action of this signal would kill the process. An ignored signal stays
        // ignored across exec, so setting it in the child before dbadmin starts is enough.
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        rlimit limit{};
        // The current limits are read first so that only the soft one changes; a hard limit left
        // at zero would be below the soft one, and setrlimit would refuse the pair.
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = fileSizeLimit;
        setrlimit(RLIMIT_FSIZE, &limit);
      });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A value set in the tester's own environment must not reach the program and lead it away from
    // the private folder.
    env.remove("DBENGINE_CONFIG");
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dataHome);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(DBADMIN_PATH, args);
    // A timeout is recorded as a failure but does not stop the helper, which still returns
    // whatever output there is.
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
  }

  // The folder is made first, since opening a file for writing does not create it. A failed
  // assertion leaves only this helper, not the test that called it.
  void writeConfig(const QByteArray& text) {
    QDir().mkpath(QFileInfo(configPath).path());
    QFile file(configPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  // A missing file reads as empty, so a test that compares contents fails with a plain difference.
  QByteArray config() const {
    QFile file(configPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir;
  QString configPath;
  QString dataHome;
  QString defaultDb;
};

TEST_F(Dbadmin, InitDefaultWritesTheDefaultOnceAndNeverOverwrites) {
  Result first = run({"init-default"});
  ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
  EXPECT_TRUE(first.output.contains("Created table 'tab1'")) << first.output.toStdString();
  const QByteArray written = config();
  EXPECT_TRUE(written.contains("[dbf]\ndriver = sqlite\npath = " + defaultDb.toUtf8() + "\n")) << written.data();

  // The row is a witness: were the second run to make the table or the database anew, the count at
  // the end would be 0 and not 1.
  insertRow(*dbengine::Engine(configPath).openTable("dbf", "tab1"), {"Иванов", "1"});
  Result second = run({"init-default"});
  ASSERT_EQ(second.exitCode, 0) << second.output.toStdString();
  EXPECT_TRUE(second.output.contains("already exists")) << second.output.toStdString();
  EXPECT_EQ(config(), written);
  EXPECT_EQ(dbengine::Engine(configPath).openTable("dbf", "tab1")->count({}), 1);
}

// A data folder whose name holds comment marks after spaces is written in
// quotes, so that the alias points where the database was made.
TEST_F(Dbadmin, InitDefaultQuotesADataFolderThatLooksLikeAComment) {
  // The name holds a semicolon and a hash sign after spaces and quotation marks as well, so the
  // quoting must also cope with the quotes inside. Reading the alias back through Engine proves
  // that writer and parser agree.
  dataHome = dir.filePath("my data ; old #2 \"x\"");
  const Result result = run({"init-default"});
  ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
  const dbengine::Alias alias = dbengine::Engine(configPath).alias("dbf");
  EXPECT_EQ(alias.path("path"), dataHome + "/phonebook/phonebook.db") << config().data();
  EXPECT_EQ(dbengine::Engine(configPath).openTable("dbf", "tab1")->fields().size(), 2);
}

TEST_F(Dbadmin, InitDefaultAppendsTheAliasAndKeepsTheRest) {
  // The appended section needs two newlines, one to end the unfinished last line and one for the
  // blank line. Without the first, [dbf] would become part of the host's value.
  const QByteArray existing = "# mine\n[pg]\ndriver = postgres\nhost = db";  // no final newline
  writeConfig(existing);
  Result result = run({"init-default"});
  ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
  EXPECT_TRUE(config().startsWith(existing + "\n\n[dbf]\n")) << config().data();
  EXPECT_EQ(dbengine::Engine(configPath).aliases().size(), 2);
  EXPECT_TRUE(QFileInfo::exists(defaultDb));
}

TEST_F(Dbadmin, InitDefaultKeepsAnExistingAliasWhereverItPoints) {
  // Alias names are matched without regard to case, so [DBF] already is the alias dbf and no
  // second section may be added. The table is then made in the database this alias names, not in
  // the default one.
  const QByteArray existing = "[DBF]\ndriver = sqlite\npath = mine.db\n";
  writeConfig(existing);
  Result result = run({"init-default"});
  ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
  EXPECT_EQ(config(), existing);
  EXPECT_FALSE(QFileInfo::exists(defaultDb));
  EXPECT_EQ(dbengine::Engine(configPath).openTable("dbf", "tab1")->fields().size(), 2);
}

TEST_F(Dbadmin, MalformedConfigurationFailsAndIsLeftAlone) {
  const QByteArray existing = "[pg]\ndriver = postgres\nthis is not a key\n";
  writeConfig(existing);
  Result result = run({"init-default"});
  EXPECT_EQ(result.exitCode, 1);
  // The third line is the one without an equals sign, and the message must point to it.
  EXPECT_TRUE(result.output.contains("line 3")) << result.output.toStdString();
  EXPECT_EQ(config(), existing);
}

// Run without HOME (a service, a cron job), init-default takes the home
// folder from the system's user database, here one that nss_wrapper gives
// for this user; one that names the root folder is refused, and nothing is
// written there.
TEST_F(Dbadmin, InitDefaultWithoutHomeTakesTheUsersHomeNeverTheRoot) {
  const QString wrapper = QStringLiteral(NSS_WRAPPER_LIBRARY);
  if (!QFileInfo::exists(wrapper)) GTEST_SKIP() << "libnss-wrapper is not installed";
  // The first folder does not exist yet, so dbadmin has to create it along with everything below
  // it.
  for (const QString& home : {dir.filePath("home"), QStringLiteral("/")}) {
    SCOPED_TRACE(home.toStdString());
    QFile passwd(dir.filePath("passwd"));
    ASSERT_TRUE(passwd.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The entry carries the numeric ids of the running user, because a process without HOME can
    // look up its home folder only by user id.
    passwd.write(QStringLiteral("me:x:%1:%2:Me:%3:/bin/sh\n").arg(getuid()).arg(getgid()).arg(home).toUtf8());
    passwd.close();
    QFile group(dir.filePath("group"));
    ASSERT_TRUE(group.open(QIODevice::WriteOnly | QIODevice::Truncate));
    group.write(QStringLiteral("me:x:%1:\n").arg(getgid()).toUtf8());
    group.close();
    // `run` is of no use here: it sets the XDG variables, and with them the program would not have
    // to ask for a home folder.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "DBENGINE_CONFIG", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) env.remove(name);
    env.insert("LD_PRELOAD", wrapper);
    // Under AddressSanitizer the wrapper comes before its runtime.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    env.insert("NSS_WRAPPER_PASSWD", dir.filePath("passwd"));
    env.insert("NSS_WRAPPER_GROUP", dir.filePath("group"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(DBADMIN_PATH, {"init-default"});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString output = QString::fromUtf8(process.readAll());
    if (home == QLatin1String("/")) {
      EXPECT_EQ(process.exitCode(), 1) << output.toStdString();
      EXPECT_TRUE(output.contains("There is no home folder")) << output.toStdString();
      // The double slash is what joining the home folder "/" with "/.config" gives; the system
      // reads it as a single one.
      EXPECT_FALSE(QFileInfo::exists("//.config/dbengine/aliases.ini"));
      EXPECT_FALSE(QFileInfo::exists("//.local/share/phonebook"));
    } else {
      ASSERT_EQ(process.exitCode(), 0) << output.toStdString();
      EXPECT_TRUE(QFileInfo::exists(home + "/.config/dbengine/aliases.ini")) << output.toStdString();
      EXPECT_TRUE(QFileInfo::exists(home + "/.local/share/phonebook/phonebook.db")) << output.toStdString();
    }
  }
}

TEST_F(Dbadmin, AliasesListsDriversAndKeysButNoPassword) {
  writeConfig("[pg]\ndriver = postgres\nhost = db.example\npassword = s3cret\n[dbf]\ndriver = sqlite\npath = p.db\n");
  Result result = run({"aliases"});
  ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
  EXPECT_TRUE(result.output.contains("pg  driver=postgres")) << result.output.toStdString();
  EXPECT_TRUE(result.output.contains("host=db.example")) << result.output.toStdString();
  EXPECT_TRUE(result.output.contains("dbf  driver=sqlite  path=p.db")) << result.output.toStdString();
  // The alias is still listed with its other keys; only the password must not show, and as both
  // output channels are merged, it may not appear among the errors either.
  EXPECT_FALSE(result.output.contains("s3cret")) << result.output.toStdString();
}

TEST_F(Dbadmin, CreateMakesTheTableOrSaysItExists) {
  writeConfig("[dbf]\ndriver = sqlite\npath = p.db\n");
  Result created = run({"create", "dbf", "contacts"});
  ASSERT_EQ(created.exitCode, 0) << created.output.toStdString();
  EXPECT_TRUE(created.output.contains("Created table 'contacts'")) << created.output.toStdString();
  // Asking again for a table that exists counts as success, so a script may repeat the command.
  Result again = run({"create", "dbf", "contacts"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_TRUE(again.output.contains("already exists")) << again.output.toStdString();
}

TEST_F(Dbadmin, WatchSaysAFileStoreNeedsNothing) {
  writeConfig("[dbf]\ndriver = sqlite\npath = p.db\n");
  Result watched = run({"watch", "dbf"});
  EXPECT_EQ(watched.exitCode, 0) << watched.output.toStdString();
  EXPECT_TRUE(watched.output.contains("needs nothing")) << watched.output.toStdString();
}

// A .dbf file is written whole under another name and then named, so a
// full disk leaves neither a half-written table nor the temporary file.
TEST_F(Dbadmin, CreateOnAFullDiskLeavesNoHalfWrittenDbfFile) {
  writeConfig("[old]\ndriver = xbase\npath = phones\n");
  // A relative path in an alias is taken from the folder of the configuration file, not from the
  // one dbadmin was started in.
  const QDir folder(dir.filePath("config/dbengine/phones"));
  // A dBASE header takes 32 bytes, 32 more for each of the two fields and one closing byte: 32 +
  // 64 + 1 = 97. A limit of 60 therefore cuts the write off inside the header.
  const Result full = run({"create", "old"}, 60);  // the header needs 97 bytes
  EXPECT_EQ(full.exitCode, 1) << full.output.toStdString();
  EXPECT_TRUE(full.output.contains("Cannot write " + folder.filePath("tab1.dbf"))) << full.output.toStdString();
  // Hidden and system entries are listed too, so that a temporary file left behind under a dotted
  // name would be seen.
  EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());

  // The same command without the limit must succeed, so the failed attempt has left nothing that
  // stands in its way.
  const Result created = run({"create", "old"});
  ASSERT_EQ(created.exitCode, 0) << created.output.toStdString();
  EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList({"tab1.dbf"}));
  EXPECT_EQ(dbengine::Engine(configPath).openTable("old", "tab1")->fields().size(), 2);
}

TEST_F(Dbadmin, FailuresExitWithStatusOne) {
  writeConfig("[dbf]\ndriver = sqlite\npath = p.db\n");
  // The calls cover an unknown alias for both commands, no command at all, an unknown command, and
  // watch without its alias. Each must also print something, so that a failure is never silent.
  for (const QStringList& args : {QStringList{"create", "nope"}, QStringList{}, QStringList{"frobnicate"},
                                  QStringList{"watch", "nope"}, QStringList{"watch"}}) {
    Result result = run(args);
    EXPECT_EQ(result.exitCode, 1) << args.join(' ').toStdString();
    EXPECT_FALSE(result.output.isEmpty());
  }
}

}  // namespace
