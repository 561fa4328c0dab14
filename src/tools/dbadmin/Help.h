// dbadmin's help: the usage text of every family of commands, and the part
// of it that one command's --help shows.
//
// A family writes its usage as lines of the form
//
//   "  dbadmin COMMAND ARGUMENTS...   what it does\n"
//   "        [--option VALUE] ...\n"            (deeper: the line above goes on)
//   "  A note on every command of the family.\n" (two spaces, no "dbadmin")
//
// so that the help of a command is the lines that begin with its name, the
// lines that go on from them and the family's notes. A new family needs
// nothing more than its usage function in the list main.cpp keeps.
#pragma once

#include <QList>
#include <QString>
#include <QTextStream>
#include <functional>

namespace admin {

using UsageWriter = std::function<void(QTextStream&)>;

// The usage of every family, one after the other.
QString usageText(const QList<UsageWriter>& families);

// The lines of the families' usage that describe `command`, with the notes
// of its family; empty when no family has it.
QString commandUsage(const QList<UsageWriter>& families, const QString& command);

// The commands the families' usage names, in order, each once.
QStringList commandNames(const QList<UsageWriter>& families);

// Whether `args` (the command first) ask for the command's help: --help or -h
// anywhere after it.
bool asksForHelp(const QStringList& args);

}  // namespace admin
