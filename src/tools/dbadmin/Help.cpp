/*
 * Draws the help of one command and the list of command names out of the usage text itself, so no
 * second table has to agree with it. written() collects a family's text, and commandOf and isNote
 * sort its lines by their indent.
 */
#include "Help.h"

#include <QRegularExpression>

namespace admin {

namespace {

QString written(const UsageWriter& family) {
  QString text;
  QTextStream stream(&text);
  family(stream);
  stream.flush();
  return text;
}

// The command a line of usage begins, or an empty string for a line that
// goes on from the one above or a note.
QString commandOf(const QString& line) {
  static const QRegularExpression begins(QStringLiteral("^  dbadmin ([a-z][a-z0-9-]*)"));
  const QRegularExpressionMatch match = begins.match(line);
  return match.hasMatch() ? match.captured(1) : QString();
}

bool isNote(const QString& line) {
  // Exactly two spaces: a third marks a line that goes on from the one above.
  return line.startsWith(QLatin1String("  ")) && !line.startsWith(QLatin1String("   ")) && commandOf(line).isEmpty();
}

}  // namespace

QString usageText(const QList<UsageWriter>& families) {
  QString text;
  for (const UsageWriter& family : families) text += written(family);
  return text;
}

QString commandUsage(const QList<UsageWriter>& families, const QString& command) {
  for (const UsageWriter& family : families) {
    QString lines, notes;
    bool inCommand = false;
    for (const QString& line : written(family).split(u'\n', Qt::SkipEmptyParts)) {
      const QString begun = commandOf(line);
      if (!begun.isEmpty()) {
        // A command may begin several lines, as `index` and `index --drop` do, and each switches
        // collecting on again. Deeper lines leave the flag as it is and so follow the line above
        // them.
        inCommand = begun == command;
      } else if (isNote(line)) {
        inCommand = false;
        notes += line + u'\n';
      }
      if (inCommand) lines += line + u'\n';
    }
    // The first family that has the command answers; its notes come last, wherever they stood.
    if (!lines.isEmpty()) return lines + notes;
  }
  return {};
}

QStringList commandNames(const QList<UsageWriter>& families) {
  QStringList names;
  for (const QString& line : usageText(families).split(u'\n'))
    if (const QString name = commandOf(line); !name.isEmpty() && !names.contains(name)) names << name;
  return names;
}

bool asksForHelp(const QStringList& args) {
  // Starts at 1 to pass over the command itself.
  for (qsizetype i = 1; i < args.size(); ++i)
    if (args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h")) return true;
  return false;
}

}  // namespace admin
