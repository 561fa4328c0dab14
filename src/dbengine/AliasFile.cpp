/*
 * Turns INI text into aliases in one pass over its lines, and quotes values for the way back.
 * parseAliasFile keeps the alias being filled at the back of its list, so a key line belongs to
 * the last header read. Whatever breaks the format leaves through malformed as an EngineError, so
 * the caller gets the whole list or none of it. aliasFileValue relies on the same beforeComment as
 * parseValue; a change to the comment rule reaches both.
 */
#include "dbengine/AliasFile.h"

#include "dbengine/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringView>

namespace dbengine {

namespace {

[[noreturn]] void malformed(const QString& fileName, int line, const QString& why) {
  throw EngineError(QStringLiteral("Configuration file %1, line %2: %3").arg(fileName, QString::number(line), why));
}

// Checks the list's last alias, so it has to run before the next one is appended and once more
// after the last line. An empty driver value counts as none.
void finishSection(const QList<Alias>& aliases, const QString& fileName) {
  if (!aliases.isEmpty() && aliases.back().driver.isEmpty())
    malformed(fileName, aliases.back().line, QStringLiteral("alias '%1' has no 'driver' key").arg(aliases.back().name));
}

bool isCommentMark(QChar c) { return c == QLatin1Char(';') || c == QLatin1Char('#'); }

// `text` up to an inline comment: a ';' or '#' after whitespace.
QStringView beforeComment(QStringView text) {
  // Starts at 1 because a mark needs a character before it: 'cp866 ; old' is cut at index 6, 'a;b'
  // stays whole.
  for (qsizetype i = 1; i < text.size(); ++i)
    if (isCommentMark(text[i]) && text[i - 1].isSpace()) return text.first(i);
  return text;
}

// The value of a key line, from the text after its '='.
QString parseValue(QStringView text, const QString& fileName, int lineNo) {
  const QStringView trimmed = text.trimmed();
  // The untrimmed text is passed on so that the blank after '=' still counts: 'key = ; note' gives
  // an empty value.
  if (!trimmed.startsWith(QLatin1Char('"'))) return beforeComment(text).trimmed().toString();
  QString value;
  qsizetype i = 1;
  for (;; ++i) {
    // Tested before trimmed[i] is read; a value that is a lone quote ends here at once.
    if (i == trimmed.size()) malformed(fileName, lineNo, QStringLiteral("the value's closing '\"' is missing"));
    if (trimmed[i] != QLatin1Char('"')) {
      value += trimmed[i];
    } else if (i + 1 < trimmed.size() && trimmed[i + 1] == QLatin1Char('"')) {
      // A doubled quote adds one and both are stepped over; a single one ends the value.
      value += QLatin1Char('"');
      ++i;
    } else {
      break;
    }
  }
  // i stands on the closing quote. A comment needs a blank before its mark here too, so a ';'
  // directly after the quote is refused.
  const QStringView rest = trimmed.sliced(i + 1);
  if (!rest.isEmpty() && !(rest.front().isSpace() && isCommentMark(rest.trimmed().front())))
    malformed(fileName, lineNo, QStringLiteral("only a comment may follow a quoted value"));
  return value;
}

}  // namespace

QList<Alias> parseAliasFile(const QByteArray& text, const QString& fileName) {
  QList<Alias> aliases;
  QSet<QString> names;  // the aliases' names in lower case
  const QString content = QString::fromUtf8(text);
  const QStringList lines = content.split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    const int lineNo = i + 1;
    // Trimming also takes the carriage return of a CRLF line ending.
    const QString line = lines[i].trimmed();
    if (line.isEmpty() || isCommentMark(line.front())) continue;
    if (line.startsWith(QLatin1Char('['))) {
      const QStringView header = beforeComment(line).trimmed();
      if (!header.endsWith(QLatin1Char(']')))
        malformed(fileName, lineNo, QStringLiteral("a section header must end with ']'"));
      // The header starts with '[' and ends with ']', so it has at least two characters and the
      // length cannot go negative; '[]' gives an empty name.
      const QString name = header.sliced(1, header.size() - 2).trimmed().toString();
      if (name.isEmpty()) malformed(fileName, lineNo, QStringLiteral("the section has no name"));
      const QString folded = name.toLower();
      if (names.contains(folded)) malformed(fileName, lineNo, QStringLiteral("alias '%1' is defined twice").arg(name));
      names.insert(folded);
      finishSection(aliases, fileName);
      Alias alias;
      alias.name = name;
      alias.configFile = fileName;
      alias.line = lineNo;
      aliases.push_back(alias);
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Zero means the line starts with '=', so the key would be empty.
    if (eq <= 0) malformed(fileName, lineNo, QStringLiteral("expected 'key = value' or '[alias]'"));
    if (aliases.isEmpty()) malformed(fileName, lineNo, QStringLiteral("a key before the first [alias] section"));
    const QString key = line.left(eq).trimmed().toLower();
    const QString value = parseValue(QStringView(line).sliced(eq + 1), fileName, lineNo);
    Alias& alias = aliases.back();
    // The driver lives in its own field and not in keys, so its repetition is looked for there.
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

QString aliasFileValue(const QString& value) {
  // Written after "= ", a first ';' or '#' follows whitespace too.
  const bool plain = value == value.trimmed() && !value.startsWith(QLatin1Char('"')) &&
                     !(!value.isEmpty() && isCommentMark(value.front())) && beforeComment(value).size() == value.size();
  if (plain) return value;
  QString quoted = value;
  // Undone by parseValue: a value of a blank followed by a"b is written as " a""b".
  quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QList<Alias> readAliasFile(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    if (!QFileInfo::exists(fileName))
      throw EngineError(QStringLiteral("Configuration file %1 does not exist. "
                                       "Run 'dbadmin init-default' to create the default phone book")
                            .arg(fileName));
    throw EngineError(QStringLiteral("Configuration file %1 cannot be read: %2").arg(fileName, file.errorString()));
  }
  return parseAliasFile(file.readAll(), fileName);
}

}  // namespace dbengine
