// dbadmin's --version, help and COMMAND --help, run as the real program in a
// private XDG environment, and its man page against what it lists.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

struct Result {
  int exitCode = -1;
  QString out;
  QString err;
};

// Runs the real program for each check, with a temporary folder per test as its configuration,
// data and working directory, so that a test neither reads nor changes the user's own files.
class DbadminHelp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  Result run(const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited DBENGINE_CONFIG would name a configuration outside the private folder.
    env.remove(QStringLiteral("DBENGINE_CONFIG"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir_.path());
    process.start(QStringLiteral(DBADMIN_PATH), args);
    // An EXPECT, as an ASSERT cannot be used in a function that returns a value. After a failure
    // the result still carries whatever was read.
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

  // The commands `dbadmin help` lists: the word after "dbadmin" that
  // begins each of its lines.
  QStringList listedCommands() {
    const Result help = run({QStringLiteral("help")});
    EXPECT_EQ(help.exitCode, 0);
    QStringList commands;
    // MultilineOption lets ^ match at each line's start. "  dbadmin create ALIAS" gives "create",
    // while "  dbadmin --version" gives nothing, since a command must begin with a letter.
    static const QRegularExpression line(QStringLiteral("^  dbadmin ([a-z][a-z0-9-]*)"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(help.out); it.hasNext();) {
      const QString command = it.next().captured(1);
      // A command with several usage lines is listed once, at its first place.
      if (!commands.contains(command)) commands << command;
    }
    return commands;
  }

  QTemporaryDir dir_;
};

TEST_F(DbadminHelp, VersionNamesTheProgramAndItsVersion) {
  for (const char* option : {"--version", "-V"}) {
    const Result version = run({QString::fromLatin1(option)});
    EXPECT_EQ(version.exitCode, 0) << option;
    // The whole output is compared, newline included, with the version the build passes in as a
    // string literal.
    EXPECT_EQ(version.out, QStringLiteral("dbadmin (phonebook) " PHONEBOOK_VERSION "\n")) << option;
    EXPECT_TRUE(version.err.isEmpty()) << version.err.toStdString();
  }
}

TEST_F(DbadminHelp, HelpListsTheCommandsAndTheConfigurationFile) {
  const Result help = run({QStringLiteral("--help")});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage:\n"))) << help.out.toStdString();
  EXPECT_TRUE(help.out.contains(QStringLiteral("$XDG_CONFIG_HOME/dbengine/aliases.ini"))) << help.out.toStdString();
  const QStringList commands = listedCommands();
  // Checks only that these are present, so a new command does not break the test but a removed or
  // renamed one does.
  for (const char* command :
       {"help", "aliases", "create", "init-default", "watch", "import", "export", "copy", "backup"})
    EXPECT_TRUE(commands.contains(QString::fromLatin1(command))) << command;
}

// Every command answers --help (and -h, and `help COMMAND`) with its own
// lines, status 0, and does nothing else.
TEST_F(DbadminHelp, EveryCommandHasItsOwnHelp) {
  const QStringList commands = listedCommands();
  // Without this an empty list would let the loop below pass with nothing checked.
  ASSERT_FALSE(commands.isEmpty());
  for (const QString& command : commands) {
    const Result help = run({command, QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0) << command.toStdString() << ": " << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage:\n  dbadmin ") + command)) << help.out.toStdString();
    for (const QString& other : commands) {
      if (other == command) continue;
      // The space after the name keeps a command from being taken for a longer one that begins
      // with the same letters.
      EXPECT_FALSE(help.out.contains(QStringLiteral("  dbadmin ") + other + u' '))
          << command.toStdString() << " shows " << other.toStdString() << ":\n"
          << help.out.toStdString();
    }
    // Both other spellings must print exactly what --help printed.
    EXPECT_EQ(run({command, QStringLiteral("-h")}).out, help.out) << command.toStdString();
    EXPECT_EQ(run({QStringLiteral("help"), command}).out, help.out) << command.toStdString();
  }
  // Asked for help among its arguments, a command runs nothing.
  const Result initHelp = run({QStringLiteral("init-default"), QStringLiteral("--help")});
  EXPECT_EQ(initHelp.exitCode, 0);
  // This is where the XDG_CONFIG_HOME set by run() would place the default configuration, so its
  // absence shows that init-default did not do its work.
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("config/dbengine/aliases.ini"))));
  // The test creates no x.vcf and no alias "dbf", so status 0 shows that --help, though last, is
  // answered before the arguments are used.
  const Result importHelp =
      run({QStringLiteral("import"), QStringLiteral("dbf"), QStringLiteral("x.vcf"), QStringLiteral("--help")});
  EXPECT_EQ(importHelp.exitCode, 0) << importHelp.err.toStdString();
  EXPECT_TRUE(importHelp.out.contains(QStringLiteral("--skip-bad"))) << importHelp.out.toStdString();
}

TEST_F(DbadminHelp, AnUnknownCommandOrWrongArgumentsSayWhichAndFail) {
  struct Case {
    // The arguments of one run, and the text its error output must begin with.
    QStringList args;
    QString said;
  };
  // The first three cases show that an unknown name is reported even when help is asked for; the
  // last two have an argument too few and one too many.
  const QList<Case> cases = {
      {{QStringLiteral("frobnicate")}, QStringLiteral("dbadmin: unknown command 'frobnicate'\nUsage:\n")},
      {{QStringLiteral("frobnicate"), QStringLiteral("--help")},
       QStringLiteral("dbadmin: unknown command 'frobnicate'\nUsage:\n")},
      {{QStringLiteral("help"), QStringLiteral("frobnicate")},
       QStringLiteral("dbadmin: unknown command 'frobnicate'\nUsage:\n")},
      {{QStringLiteral("create")},
       QStringLiteral("dbadmin: wrong arguments for 'create'\nUsage:\n  dbadmin create ALIAS [TABLE]")},
      {{QStringLiteral("aliases"), QStringLiteral("extra")},
       QStringLiteral("dbadmin: wrong arguments for 'aliases'\nUsage:\n  dbadmin aliases")},
  };
  for (const Case& c : cases) {
    const Result result = run(c.args);
    EXPECT_EQ(result.exitCode, 1) << c.args.join(u' ').toStdString();
    // Only the beginning is compared, so the rest of the usage text may change freely.
    EXPECT_TRUE(result.err.startsWith(c.said)) << c.args.join(u' ').toStdString() << ":\n" << result.err.toStdString();
    // The message belongs on the error output alone.
    EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
  }
}

// dbadmin(1) has every command `dbadmin help` lists, in its synopsis and
// described.
TEST_F(DbadminHelp, TheManPageListsEveryCommand) {
  QFile page(QStringLiteral(PHONEBOOK_SOURCE_DIR "/share/man/dbadmin.1"));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  QString text = QString::fromUtf8(page.readAll());
  // The man page source may write a hyphen as \-, so "init\-default" is turned into "init-default"
  // before names are searched.
  text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
  const qsizetype description = text.indexOf(QStringLiteral("\n.SH DESCRIPTION"));
  // The search gives -1 when the heading is missing; stopping here keeps the split below from
  // working on a false position.
  ASSERT_GT(description, 0);
  // The newline before the heading goes into both halves. The synopsis needs it so that a command
  // on its last line is still followed by a line end.
  const QString synopsis = text.left(description + 1), described = text.mid(description);
  for (const QString& command : listedCommands()) {
    // The name must be followed by a line end or a space, so that a longer command beginning the
    // same way does not count.
    EXPECT_TRUE(synopsis.contains(QStringLiteral("\n.B dbadmin ") + command + u'\n') ||
                synopsis.contains(QStringLiteral("\n.B dbadmin ") + command + u' '))
        << command.toStdString() << " is not in the synopsis";
    // Matches a .TP line followed by .B, .BI or .BR and the name, quoted or not, for example .BI
    // "create " ALIAS. Command names hold only lowercase letters, digits and hyphens, so they need
    // no escaping in the pattern.
    const QRegularExpression entry(QStringLiteral("\n\\.TP\n\\.B[IR]? \"?%1[ \"\n]").arg(command));
    EXPECT_TRUE(entry.match(described).hasMatch()) << command.toStdString() << " is not described";
  }
  // Checked apart from the loop, because listedCommands() does not pick up options.
  EXPECT_TRUE(synopsis.contains(QStringLiteral("\n.B dbadmin --version\n")));
}

}  // namespace
