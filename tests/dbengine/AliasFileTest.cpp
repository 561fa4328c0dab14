// The engine's configuration: where it lives, how it is parsed, and the
// errors a user meets when it is wrong.
#include "dbengine/Alias.h"
#include "dbengine/AliasFile.h"
#include "dbengine/Engine.h"
#include "dbengine/Error.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace dbengine;

namespace {

// Runs the call and returns the message of the EngineError it throws. A call that returns normally
// adds a non-fatal failure and yields an empty string, so the caller's searches for text then fail
// too. An exception of another type is not caught here and fails the test through the framework.
template <typename Call>
std::string engineError(Call&& call) {
  try {
    call();
  } catch (const EngineError& e) {
    return e.message().toStdString();
  }
  ADD_FAILURE() << "no EngineError was thrown";
  return {};
}

TEST(AliasFile, ParsesSectionsKeysAndComments) {
  // The input mixes key case, blanks around names and values, and a value holding '='. Only the
  // first '=' splits a line, so "host=h=1" gives "h=1", and "PATH" is found under "path".
  const QList<Alias> aliases = parseAliasFile(
      "; comment\n# another\n\n[dbf]\nDriver = sqlite\nPATH =  data/p.db  \n\n[ pg ]\ndriver=postgres\nhost=h=1\n",
      "/etc/a.ini");
  // An ASSERT, because the checks below index the list and must not run on a shorter one.
  ASSERT_EQ(aliases.size(), 2);
  EXPECT_EQ(aliases[0].name, "dbf");
  EXPECT_EQ(aliases[0].driver, "sqlite");
  EXPECT_EQ(aliases[0].value("path"), "data/p.db");
  EXPECT_EQ(aliases[0].line, 4);
  EXPECT_EQ(aliases[1].name, "pg");
  EXPECT_EQ(aliases[1].value("host"), "h=1");
  EXPECT_EQ(aliases[1].configFile, "/etc/a.ini");
}

// A ';' or '#' after whitespace starts a comment; one after anything else
// is part of the value; a value in quotes is taken as written.
TEST(AliasFile, InlineCommentsEndUnquotedValues) {
  struct Case {
    const char* line;
    const char* value;
  };
  // Quotes count only when they open the value: a "b" c keeps its own. Inside a quoted value a
  // doubled quote stands for one, so "say ""hi""" reads as say "hi". A comment right after '='
  // leaves an empty value.
  const Case cases[] = {
      {"path = cp866   ; only for files whose header names no code page", "cp866"},
      {"path = sqlite ; x", "sqlite"},
      {"path = a\t# tab", "a"},
      {"path = /data/a;b#c", "/data/a;b#c"},
      {"path = a ;b ; c", "a"},
      {"path = ; nothing", ""},
      {"path =", ""},
      {"path = \" a ; b # c \"", " a ; b # c "},
      {"path = \"say \"\"hi\"\"\"  ; c", "say \"hi\""},
      {"path = \"\"", ""},
      {"path = a \"b\" c", "a \"b\" c"},
  };
  for (const Case& c : cases) {
    // The header and driver lines carry comments as well, so each case also checks those. The
    // tested line comes last with no line end, which the parser must accept.
    const QList<Alias> aliases =
        parseAliasFile(QByteArray("[dbf] ; the phone book\ndriver = sqlite # here\n") + c.line, "a.ini");
    ASSERT_EQ(aliases.size(), 1) << c.line;
    EXPECT_EQ(aliases[0].name, "dbf");
    EXPECT_EQ(aliases[0].driver, "sqlite");
    EXPECT_EQ(aliases[0].value("path"), QString::fromUtf8(c.value)) << c.line;
  }
}

// aliasFileValue writes what parseAliasFile reads back as it was.
TEST(AliasFile, ValuesWrittenForTheFileReadBackAsTheyWere) {
  // Besides plain paths, these are values an unquoted line would lose or change: blanks at either
  // end, a lone tab, a comment sign at the start or after a blank, and a leading quote.
  const QStringList values = {"/home/me/pb.db", "/data/a;b", " lead", "trail ", "/x ;y", "/x #y", "\"q",
                              "a\"b\"",         "",          "\t",    "; only", "#"};
  for (const QString& value : values) {
    const QByteArray text = "[dbf]\ndriver = sqlite\npath = " + aliasFileValue(value).toUtf8() + "\n";
    // value(0) gives a default Alias when the list is empty, where indexing would be out of range.
    EXPECT_EQ(parseAliasFile(text, "a.ini").value(0).value("path"), value) << text.toStdString();
  }
  // The round trip would also pass if every value were quoted; this pins that a plain path is
  // written bare.
  EXPECT_EQ(aliasFileValue("/home/me/pb.db"), "/home/me/pb.db");
}

TEST(AliasFile, ToleratesWindowsLineEndsAndAByteOrderMark) {
  // The mark stands directly before '[', so it must be dropped for the first line to be seen as a
  // section. A carriage return left on a line would show in the name or the path.
  const QList<Alias> aliases = parseAliasFile("\xEF\xBB\xBF[dbf]\r\ndriver = sqlite\r\npath = p.db\r\n", "a.ini");
  ASSERT_EQ(aliases.size(), 1);
  EXPECT_EQ(aliases[0].name, "dbf");
  EXPECT_EQ(aliases[0].value("path"), "p.db");
}

TEST(AliasFile, MalformedLinesNameFileAndLine) {
  struct Case {
    const char* text;
    const char* where;
    const char* why;
  };
  const Case cases[] = {
      {"[dbf]\ndriver = sqlite\nno equals sign\n", "line 3", "expected"},
      {"[dbf\ndriver = sqlite\n", "line 1", "']'"},
      {"[]\ndriver = sqlite\n", "line 1", "no name"},
      {"driver = sqlite\n[dbf]\n", "line 1", "before the first"},
      {"[dbf]\ndriver = sqlite\n[DBF]\ndriver = sqlite\n", "line 3", "twice"},
      {"[dbf]\ndriver = sqlite\npath = a\nPath = b\n", "line 4", "twice"},
      {"[dbf]\npath = a\n[x]\ndriver = sqlite\n", "line 1", "no 'driver'"},
      {"[dbf]\ndriver = sqlite\n = value\n", "line 3", "expected"},
      {"[dbf]\ndriver = sqlite\npath = \"a ; b\n", "line 3", "closing '\"' is missing"},
      {"[dbf]\ndriver = sqlite\npath = \"a\" b\n", "line 3", "only a comment may follow"},
      {"[dbf]\ndriver = sqlite\npath = \"a\";b\n", "line 3", "only a comment may follow"},
      {"[dbf]x\ndriver = sqlite\n", "line 1", "']'"},
  };
  for (const Case& c : cases) {
    const std::string message = engineError([&] { parseAliasFile(c.text, "/cfg/aliases.ini"); });
    EXPECT_NE(message.find("/cfg/aliases.ini"), std::string::npos) << message;
    EXPECT_NE(message.find(c.where), std::string::npos) << message;
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
  }
}

// Gives each test its own temporary folder and a path inside it. No file exists there until the
// test calls write(), which the missing-file test relies on.
class EngineConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("aliases.ini");
  }
  // Opening with WriteOnly truncates, so a second call replaces the whole content. The QFile
  // closes on return, so an Engine used afterwards reads the complete text.
  void write(const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  QTemporaryDir dir;
  QString path;
};

TEST_F(EngineConfig, MissingFileIsNamed) {
  const std::string message = engineError([&] { Engine(path).openTable("dbf", "tab1"); });
  EXPECT_NE(message.find(path.toStdString()), std::string::npos) << message;
  EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
}

TEST_F(EngineConfig, UnreadableFileIsNamed) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write("[dbf]\ndriver = sqlite\n");
  // Empty permissions clear every read bit. Removing the file later depends on the folder's
  // permissions, so the temporary folder can still be cleaned up.
  QFile::setPermissions(path, QFileDevice::Permissions());
  const std::string message = engineError([&] { Engine(path).aliases(); });
  EXPECT_NE(message.find("cannot be read"), std::string::npos) << message;
}

TEST_F(EngineConfig, FolderInsteadOfFileIsUnreadable) {
  // A folder takes the place of the file, so the path exists but cannot be read as a
  // configuration.
  QDir(dir.path()).mkdir("aliases.ini");
  const std::string message = engineError([&] { Engine(path).aliases(); });
  EXPECT_NE(message.find(path.toStdString()), std::string::npos) << message;
}

TEST_F(EngineConfig, UnknownAliasIsNamed) {
  write("[other]\ndriver = sqlite\npath = x.db\n");
  const std::string message = engineError([&] { Engine(path).openTable("dbf", "tab1"); });
  EXPECT_NE(message.find("Unknown database alias 'dbf'"), std::string::npos) << message;
}

TEST_F(EngineConfig, AliasNamesIgnoreCase) {
  write("[DBF]\ndriver = sqlite\npath = x.db\n");
  // The lookup ignores case, yet the alias keeps the spelling of the file.
  EXPECT_EQ(Engine(path).alias("dbf").name, "DBF");
}

TEST_F(EngineConfig, UnknownDriverIsNamed) {
  write("[dbf]\ndriver = paradox\n");
  const std::string message = engineError([&] { Engine(path).openTable("dbf", "tab1"); });
  EXPECT_NE(message.find("unknown driver 'paradox'"), std::string::npos) << message;
  EXPECT_NE(message.find("line 1"), std::string::npos) << message;
}

// A file or alias name may hold '%' and digits; messages quote it as it is.
TEST_F(EngineConfig, NamesWithPercentSignsAreQuotedAsTheyAre) {
  // "%3" and "%2" look like QString::arg placeholders: a message filled by chained arg() calls
  // would replace them with a later argument. The folder must be made first, since opening a file
  // for writing does not create its parent.
  ASSERT_TRUE(QDir(dir.path()).mkdir("50%3"));
  path = dir.filePath("50%3/aliases.ini");
  const std::string file = path.toStdString();
  std::string message = engineError([&] { parseAliasFile("[dbf]\nno equals sign\n", path); });
  EXPECT_NE(message.find(file + ", line 2: expected"), std::string::npos) << message;
  write("[a%2]\ndriver = paradox\n[dbf]\ndriver = sqlite\n");
  message = engineError([&] { Engine(path).openTable("a%2", "tab1"); });
  EXPECT_NE(message.find("Alias 'a%2' (" + file + ", line 1): unknown driver 'paradox'"), std::string::npos) << message;
  message = engineError([&] { Engine(path).openTable("dbf", "tab1"); });
  EXPECT_NE(message.find("Alias 'dbf' (" + file + ", line 3): the sqlite driver"), std::string::npos) << message;
}

TEST_F(EngineConfig, EditTakesEffectAtTheNextCall) {
  write("[a]\ndriver = sqlite\n");
  // One Engine serves both reads, so a list kept from the first call would still hold one alias
  // and fail the second check.
  const Engine engine(path);
  EXPECT_EQ(engine.aliases().size(), 1);
  write("[a]\ndriver = sqlite\n[b]\ndriver = sqlite\n");
  EXPECT_EQ(engine.aliases().size(), 2);
}

TEST(AliasPath, RelativePathsResolveAgainstTheConfigFolder) {
  Alias alias;
  alias.configFile = "/home/u/.config/dbengine/aliases.ini";
  // A relative path is joined to the folder of configFile and then tidied: "data/.." cancels out
  // and "//" becomes "/". An absent key gives an empty string, not the folder itself.
  alias.keys = {{"path", "data/../pb.db"}, {"abs", "/var/lib//pb.db"}};
  EXPECT_EQ(alias.path("path"), "/home/u/.config/dbengine/pb.db");
  EXPECT_EQ(alias.path("abs"), "/var/lib/pb.db");
  EXPECT_EQ(alias.path("missing"), "");
}

// Each case sets the environment as given (null = unset) and expects the
// path the engine will read.
TEST(ConfigPath, FollowsDbengineConfigThenXdgConfigHome) {
  struct Case {
    const char* dbengineConfig;
    const char* xdgConfigHome;
    QString expected;
  };
  const QString home = QDir::homePath();
  // DBENGINE_CONFIG names the file itself, while XDG_CONFIG_HOME names a folder to which
  // "dbengine/aliases.ini" is added. An empty DBENGINE_CONFIG counts as unset, and a relative
  // XDG_CONFIG_HOME is ignored in favour of ~/.config.
  const Case cases[] = {
      {"/x/my.ini", "/cfg", "/x/my.ini"},
      {nullptr, "/cfg", "/cfg/dbengine/aliases.ini"},
      {"", "/cfg", "/cfg/dbengine/aliases.ini"},
      {nullptr, nullptr, home + "/.config/dbengine/aliases.ini"},
      {nullptr, "relative/dir", home + "/.config/dbengine/aliases.ini"},
  };
  const QByteArray savedConfig = qgetenv("DBENGINE_CONFIG");
  const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
  for (const Case& c : cases) {
    // Both variables are set or unset in every round, because the environment belongs to the whole
    // process and a value from the previous case would otherwise carry over.
    c.dbengineConfig ? qputenv("DBENGINE_CONFIG", c.dbengineConfig) : qunsetenv("DBENGINE_CONFIG");
    c.xdgConfigHome ? qputenv("XDG_CONFIG_HOME", c.xdgConfigHome) : qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Engine::defaultConfigPath(), c.expected);
  }
  qputenv("DBENGINE_CONFIG", savedConfig);
  qputenv("XDG_CONFIG_HOME", savedXdg);
}

}  // namespace
