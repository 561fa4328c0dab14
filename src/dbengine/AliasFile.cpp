#include "dbengine/AliasFile.h"

#include "dbengine/Error.h"

#include <QFile>
#include <QFileInfo>

namespace dbengine {

namespace {

[[noreturn]] void malformed(const QString& fileName, int line, const QString& why) {
  throw EngineError(QStringLiteral("Configuration file %1, line %2: %3").arg(fileName, QString::number(line), why));
}

void finishSection(const QList<Alias>& aliases, const QString& fileName) {
  if (!aliases.isEmpty() && aliases.back().driver.isEmpty())
    malformed(fileName, aliases.back().line,
              QStringLiteral("alias '%1' has no 'driver' key").arg(aliases.back().name));
}

}  // namespace

QList<Alias> parseAliasFile(const QByteArray& text, const QString& fileName) {
  QList<Alias> aliases;
  const QString content = QString::fromUtf8(text);
  const QStringList lines = content.split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    const int lineNo = i + 1;
    const QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
      continue;
    if (line.startsWith(QLatin1Char('['))) {
      if (!line.endsWith(QLatin1Char(']')))
        malformed(fileName, lineNo, QStringLiteral("a section header must end with ']'"));
      const QString name = line.mid(1, line.size() - 2).trimmed();
      if (name.isEmpty()) malformed(fileName, lineNo, QStringLiteral("the section has no name"));
      for (const Alias& a : aliases)
        if (a.name.compare(name, Qt::CaseInsensitive) == 0)
          malformed(fileName, lineNo, QStringLiteral("alias '%1' is defined twice").arg(name));
      finishSection(aliases, fileName);
      Alias alias;
      alias.name = name;
      alias.configFile = fileName;
      alias.line = lineNo;
      aliases.push_back(alias);
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0) malformed(fileName, lineNo, QStringLiteral("expected 'key = value' or '[alias]'"));
    if (aliases.isEmpty()) malformed(fileName, lineNo, QStringLiteral("a key before the first [alias] section"));
    const QString key = line.left(eq).trimmed().toLower();
    const QString value = line.mid(eq + 1).trimmed();
    Alias& alias = aliases.back();
    if (key == QLatin1String("driver") ? !alias.driver.isEmpty() : alias.keys.contains(key))
      malformed(fileName, lineNo, QStringLiteral("key '%1' is given twice").arg(key));
    if (key == QLatin1String("driver"))
      alias.driver = value;
    else
      alias.keys.insert(key, value);
  }
  finishSection(aliases, fileName);
  return aliases;
}

QList<Alias> readAliasFile(const QString& fileName) {
  QFile file(fileName);
  if (!QFileInfo::exists(fileName))
    throw EngineError(QStringLiteral("Configuration file %1 does not exist. "
                                     "Run 'dbadmin init-default' to create the default phone book")
                          .arg(fileName));
  if (!file.open(QIODevice::ReadOnly))
    throw EngineError(QStringLiteral("Configuration file %1 cannot be read: %2").arg(fileName, file.errorString()));
  return parseAliasFile(file.readAll(), fileName);
}

}  // namespace dbengine
